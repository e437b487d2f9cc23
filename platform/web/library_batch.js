// The WebGL side of the batching layer (WebGL.cpp): one program, one vertex buffer and one index
// buffer, made at the layer's first call (webBatchSetUp, with the buffers' sizes in bytes, which
// the layer's stream sets) and bound for good.
//
// WebGL's getError waits for the browser's GPU process to finish all that went before it, a
// large part of a frame. So the layer asks for WebGL's errors only when they can be there: once
// after its setting up; when the context is lost; when anything else has called the context
// (the layer wraps the context's methods to see it, and calls the originals itself); and, for
// errors of its own draws that nothing foresees, at every 64th glGetError.

mergeInto(LibraryManager.library, {
  $webBatch: {gl: null, foreign: true, untilAsked: 0},

  webBatchSetUp__deps: ['$GL', '$webBatch'],
  webBatchSetUp: function(vertexBytes, indexBytes) {
    var context = GLctx;
    var gl = {};
    for (var name in context) {
      if (typeof context[name] !== 'function') continue;
      (function(original) {
        gl[name] = original.bind(context);
        context[name] = function() {
          webBatch.foreign = true;
          return original.apply(context, arguments);
        };
      })(context[name]);
    }
    function shader(kind, source) {
      var s = gl.createShader(kind);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return s;
    }
    var program = gl.createProgram();
    // Positions come in clip coordinates, transformed on the CPU.
    gl.attachShader(program, shader(context.VERTEX_SHADER,
        'attribute vec4 a_position;\n' +
        'attribute vec3 a_color;\n' +
        'varying vec3 v_color;\n' +
        'void main() { gl_Position = a_position; v_color = a_color; }\n'));
    gl.attachShader(program, shader(context.FRAGMENT_SHADER,
        '#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\n' +
        'precision mediump float;\n#endif\n' +
        'varying vec3 v_color;\n' +
        'void main() { gl_FragColor = vec4(v_color, 1.0); }\n'));
    gl.bindAttribLocation(program, 0, 'a_position');
    gl.bindAttribLocation(program, 1, 'a_color');
    gl.linkProgram(program);
    gl.useProgram(program);
    gl.bindBuffer(context.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(context.ARRAY_BUFFER, vertexBytes, context.STREAM_DRAW);
    gl.bindBuffer(context.ELEMENT_ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(context.ELEMENT_ARRAY_BUFFER, indexBytes, context.STREAM_DRAW);
    gl.enableVertexAttribArray(0);
    gl.enableVertexAttribArray(1);
    webBatch.gl = gl;
    webBatch.compact = null;  // the vertices' form that the attributes are set for
    webBatch.foreign = true;  // the setting up's own errors, such as out of memory
  },

  webBatchDraw__deps: ['$webBatch'],
  webBatchDraw: function(vertices, vertexBytes, indices, indexCount, compact) {
    var gl = webBatch.gl;
    // Full: x, y, z, w and r, g, b as floats. Compact: x and y (WebGL takes z as 0 and w as 1)
    // and r, g, b, a as bytes of 0 to 255 for 0 to 1.
    if (webBatch.compact !== compact) {
      if (compact) {
        gl.vertexAttribPointer(0, 2, 0x1406 /* FLOAT */, false, 12, 0);
        gl.vertexAttribPointer(1, 4, 0x1401 /* UNSIGNED_BYTE */, true, 12, 8);
      } else {
        gl.vertexAttribPointer(0, 4, 0x1406 /* FLOAT */, false, 28, 0);
        gl.vertexAttribPointer(1, 3, 0x1406 /* FLOAT */, false, 28, 16);
      }
      webBatch.compact = compact;
    }
    gl.bufferSubData(0x8892 /* ARRAY_BUFFER */, 0,
                     HEAPU8.subarray(vertices, vertices + vertexBytes));
    gl.bufferSubData(0x8893 /* ELEMENT_ARRAY_BUFFER */, 0,
                     HEAPU8.subarray(indices, indices + 2 * indexCount));
    gl.drawElements(0x0004 /* TRIANGLES */, indexCount, 0x1403 /* UNSIGNED_SHORT */, 0);
  },

  webBatchClear__deps: ['$webBatch'],
  webBatchClear: function(mask) {
    webBatch.gl.clear(mask);
  },

  webBatchClearColor__deps: ['$webBatch'],
  webBatchClearColor: function(r, g, b, a) {
    webBatch.gl.clearColor(r, g, b, a);
  },

  webBatchViewport__deps: ['$webBatch'],
  webBatchViewport: function(x, y, w, h) {
    webBatch.gl.viewport(x, y, w, h);
  },

  webBatchError__deps: ['$webBatch'],
  webBatchError: function() {
    var gl = webBatch.gl;
    // A lost context answers at once, without the GPU process.
    if (!webBatch.foreign && --webBatch.untilAsked > 0 && !gl.isContextLost()) return 0;
    var error = gl.getError();
    // Asked again until WebGL has no more, as the caller of glGetError asks.
    webBatch.foreign = error !== 0;
    webBatch.untilAsked = 64;
    return error;
  },
});
