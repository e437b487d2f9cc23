// The browser side of the web layer (WebShell.cpp).

mergeInto(LibraryManager.library, {
  // The game's key for a keydown: the character as typed, whatever the layout, or Esc, Enter,
  // Backspace and Delete; null for keys the game never sees and combinations with Ctrl, Alt or
  // Meta, which stay the browser's.
  $webTypedKey: function(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return null;
    var key = event.key;
    if (key.length == 1) {
      var code = key.charCodeAt(0);
      return code >= 32 && code < 127 ? code : null;
    }
    var named = {'Escape': 27, 'Enter': 13, 'Backspace': 8, 'Delete': 127};
    return named.hasOwnProperty(key) ? named[key] : null;
  },

  // Keys that would scroll the page under the game.
  $webScrollKeys: ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown',
                   'Home', 'End'],

  webListen__deps: ['$Browser', '$webTypedKey', '$webScrollKeys'],
  webListen: function() {
    var canvas = Module['canvas'];
    if (!canvas.hasAttribute('tabindex')) canvas.tabIndex = 0;
    // GLUT's mousedown handler keeps the click from focusing the canvas, so do it here.
    canvas.addEventListener('mousedown', function() { canvas.focus(); });
    canvas.addEventListener('contextmenu', function(event) { event.preventDefault(); });
    canvas.addEventListener('keydown', function(event) {
      var key = webTypedKey(event);
      if (key === null) {
        if (!event.ctrlKey && !event.altKey && !event.metaKey &&
            webScrollKeys.indexOf(event.key) >= 0) {
          event.preventDefault();
        }
        return;
      }
      event.preventDefault();
      try {
        _webKey(key, Browser.mouseX, Browser.mouseY);
      } catch (e) {
        if (e !== 'unwind') throw e;  // thrown by the end of the game
      }
    });
    // Going in or out of full screen moves the canvas in the page, which takes its focus away.
    // Emscripten's own handler, which runs after this one, does the moving.
    function fullScreenChanged() {
      setTimeout(function() { canvas.focus(); }, 0);
      if (!document.fullscreenElement && !document.webkitFullscreenElement) _webLeftFullScreen();
    }
    document.addEventListener('fullscreenchange', fullScreenChanged);
    document.addEventListener('webkitfullscreenchange', fullScreenChanged);
    document.addEventListener('fullscreenerror', function() { _webLeftFullScreen(); });
  },

  webPointerX__deps: ['$Browser'],
  webPointerX: function() { return Browser.mouseX; },
  webPointerY__deps: ['$Browser'],
  webPointerY: function() { return Browser.mouseY; },

  webGameEnded: function(status) {
    if (Module['onExit']) Module['onExit'](status);
  },
});
