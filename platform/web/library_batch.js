// The WebGL side of the batching layer (WebGL.cpp): one program, one vertex buffer and one index
// buffer, made on the first draw and bound for good; nothing else in the page draws with WebGL.

mergeInto(LibraryManager.library, {
  $webBatch: {ready: false},

  $webBatchSetUp__deps: ['$GL', '$webBatch'],
  $webBatchSetUp: function() {
    var gl = GLctx;
    function shader(kind, source) {
      var s = gl.createShader(kind);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return s;
    }
    var program = gl.createProgram();
    // Positions come in clip coordinates, transformed on the CPU.
    gl.attachShader(program, shader(gl.VERTEX_SHADER,
        'attribute vec4 a_position;\n' +
        'attribute vec3 a_color;\n' +
        'varying vec3 v_color;\n' +
        'void main() { gl_Position = a_position; v_color = a_color; }\n'));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
        '#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\n' +
        'precision mediump float;\n#endif\n' +
        'varying vec3 v_color;\n' +
        'void main() { gl_FragColor = vec4(v_color, 1.0); }\n'));
    gl.bindAttribLocation(program, 0, 'a_position');
    gl.bindAttribLocation(program, 1, 'a_color');
    gl.linkProgram(program);
    gl.useProgram(program);
    // Buffers of the stream's full size, so that each draw only fills them.
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, 65536 * 28, gl.STREAM_DRAW);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, 3 * 65536 * 2, gl.STREAM_DRAW);
    gl.enableVertexAttribArray(0);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(0, 4, gl.FLOAT, false, 28, 0);
    gl.vertexAttribPointer(1, 3, gl.FLOAT, false, 28, 16);
    webBatch.ready = true;
  },

  webBatchDraw__deps: ['$webBatchSetUp', '$webBatch'],
  webBatchDraw: function(vertices, vertexBytes, indices, indexCount) {
    var gl = GLctx;
    if (!webBatch.ready) webBatchSetUp();
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, HEAPU8.subarray(vertices, vertices + vertexBytes));
    gl.bufferSubData(gl.ELEMENT_ARRAY_BUFFER, 0, HEAPU8.subarray(indices, indices + 2 * indexCount));
    gl.drawElements(gl.TRIANGLES, indexCount, gl.UNSIGNED_SHORT, 0);
  },

  webBatchClear__deps: ['$GL'],
  webBatchClear: function(mask) { GLctx.clear(mask); },

  webBatchClearColor__deps: ['$GL'],
  webBatchClearColor: function(r, g, b, a) { GLctx.clearColor(r, g, b, a); },

  webBatchViewport__deps: ['$GL'],
  webBatchViewport: function(x, y, w, h) { GLctx.viewport(x, y, w, h); },

  webBatchError__deps: ['$GL'],
  webBatchError: function() { return GLctx.getError(); },
});
