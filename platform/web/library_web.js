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

  // Calls into the game from the browser's events. Once the runtime has aborted, or the game
  // has ended, there is nothing to call; the end of the game unwinds with 'unwind'.
  $webCall__deps: ['$webState'],
  $webCall: function(f) {
    if (ABORT || webState.halted) return;
    try {
      f();
    } catch (e) {
      if (e !== 'unwind') throw e;
    }
  },

  // Full screen as the page keeps it: `want` is what the game last asked for, `pending` a
  // request or an exit of ours that the browser has not answered yet (its `full` is whether
  // the page was in full screen when it began), `full` whether the page was at the last event.
  $webState: {halted: false, want: false, pending: null, full: false},

  // How long a request or an exit waits for the browser's answer. Some browsers (WebKit) give
  // none to a step taken while the last is under way: the page then judges by what it sees.
  $webAnswerTime: 1000,

  $webFullElement: function() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  },

  // The drawing buffer is the canvas's size on the page in the screen's pixels; a change of it
  // is a reshape of the game's window.
  $webFit__deps: ['$Browser'],
  $webFit: function(noUpdates) {
    var canvas = Module['canvas'];
    var rect = canvas.getBoundingClientRect();
    var ratio = window.devicePixelRatio || 1;
    var width = Math.max(1, Math.round(rect.width * ratio));
    var height = Math.max(1, Math.round(rect.height * ratio));
    if (width != canvas.width || height != canvas.height) {
      Browser.setCanvasSize(width, height, noUpdates);
    }
  },

  // Brings full screen to what the game wants, one step at a time: the browser answers each
  // request or exit with an event, and the next step waits for it, or for webAnswerTime.
  $webSettle__deps: ['$webState', '$webFullElement', '$webRefused', '$webAnswered',
                     '$webAnswerTime'],
  $webSettle: function() {
    if (webState.pending) return;
    var stage = Module['fullScreenElement'] || Module['canvas'].parentNode;
    var full = webFullElement() !== null;
    // A change of the browser's own under way (full screen as it was at the last event is
    // not what the page shows): the next step waits for its event too.
    var step = {full: webState.full, browser: full !== webState.full};
    function begin() {
      webState.pending = step;
      step.timer = setTimeout(function() {
        if (webState.pending !== step) return;
        webAnswered();
        // No answer: what the page shows is the answer. A request that did not take is a
        // refusal, and a way out of the browser's own is one; an exit that did not take is
        // tried again by the next step.
        var now = webFullElement() !== null;
        webState.full = now;
        if (!now && step.full === !!step.browser) webRefused(true);
        webSettle();
      }, webAnswerTime);
    }
    if (step.browser) {
      begin();
    } else if (webState.want && !full) {
      var request = stage.requestFullscreen || stage.webkitRequestFullscreen;
      if (!request) {
        webRefused();
        return;
      }
      begin();
      try {
        var answer = request.call(stage);
        // The refusal comes as a fullscreenerror event too, which does the work.
        if (answer && answer.catch) answer.catch(function() {});
      } catch (e) {
        webAnswered();
        webRefused();
      }
    } else if (!webState.want && full) {
      var exit = document.exitFullscreen || document.webkitExitFullscreen;
      if (!exit) return;
      begin();
      try {
        var done = exit.call(document);
        if (done && done.catch) {
          done.catch(function() {
            if (webState.pending === step) webAnswered();
          });
        }
      } catch (e) {
        webAnswered();
      }
    }
  },

  // The step under way has its answer (or will have none): the next may begin.
  $webAnswered__deps: ['$webState'],
  $webAnswered: function() {
    if (webState.pending) clearTimeout(webState.pending.timer);
    webState.pending = null;
  },

  // The browser would not go to full screen: the game goes on in the page, with the keys. A
  // refusal met at once is answered later, as a browser's own is: the game records its toggle
  // after asking.
  $webRefused__deps: ['$webState', '$webCall'],
  $webRefused: function(now) {
    if (!now) {
      setTimeout(function() { webRefused(true); }, 0);
      return;
    }
    webState.want = false;
    webCall(function() { _webLeftFullScreen(); });
    if (!webState.halted) Module['canvas'].focus();
  },

  webListen__deps: ['$Browser', '$GLUT', '$webTypedKey', '$webScrollKeys', '$webCall',
                    '$webState', '$webFit', '$webSettle', '$webRefused', '$webFullElement',
                    '$webAnswered'],
  webListen: function() {
    var canvas = Module['canvas'];
    if (!canvas.hasAttribute('tabindex')) canvas.tabIndex = 0;
    // GLUT's own touch handlers on the window turn a finger into a press without aim, and GLUT's
    // wheel handlers, which the game has no use for, cancel scrolling in a passive listener.
    ['touchstart', 'touchmove', 'touchend'].forEach(function(type) {
      window.removeEventListener(type, GLUT.touchHandler, true);
    });
    window.removeEventListener('mousewheel', GLUT.onMouseWheel, true);
    window.removeEventListener('DOMMouseScroll', GLUT.onMouseWheel, true);

    // GLUT's mousedown handler keeps the click from focusing the canvas, so do it here.
    canvas.addEventListener('mousedown', function() {
      if (!webState.halted) canvas.focus();
    });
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
      webCall(function() { _webKey(key, Browser.mouseX, Browser.mouseY); });
    });
    // Keys of the page's own buttons, as typed on the canvas.
    Module['sendKey'] = function(key) {
      webCall(function() { _webKey(key, Browser.mouseX, Browser.mouseY); });
    };

    // Fingers: each one that lands aims there and fires, a sliding one aims. The page neither
    // scrolls nor zooms under them, and no mouse events follow.
    function atTouch(touch) {
      var rect = canvas.getBoundingClientRect();
      return [Math.round((touch.clientX - rect.left) * canvas.width / rect.width),
              Math.round((touch.clientY - rect.top) * canvas.height / rect.height)];
    }
    canvas.addEventListener('touchstart', function(event) {
      event.preventDefault();
      if (!webState.halted) canvas.focus();
      for (var i = 0; i < event.changedTouches.length; i++) {
        var at = atTouch(event.changedTouches[i]);
        webCall(function() { _webTap(at[0], at[1]); });
      }
    }, {passive: false});
    canvas.addEventListener('touchmove', function(event) {
      event.preventDefault();
      var at = atTouch(event.changedTouches[event.changedTouches.length - 1]);
      webCall(function() { _webAim(at[0], at[1]); });
    }, {passive: false});
    ['touchend', 'touchcancel'].forEach(function(type) {
      canvas.addEventListener(type, function(event) { event.preventDefault(); }, {passive: false});
    });

    // The buffer follows the canvas's size on the page and the screen's pixel ratio, which
    // zoom and a move to another screen change.
    if (typeof ResizeObserver != 'undefined') {
      new ResizeObserver(function() { webFit(false); }).observe(canvas);
    }
    window.addEventListener('resize', function() { webFit(false); });
    function watchRatio() {
      if (!window.matchMedia) return;
      var query = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
      var changed = function() {
        if (query.removeEventListener) query.removeEventListener('change', changed);
        else query.removeListener(changed);
        webFit(false);
        watchRatio();
      };
      if (query.addEventListener) query.addEventListener('change', changed);
      else query.addListener(changed);
    }
    watchRatio();

    // Every answer of the browser to full screen: ours, or its own way out (Esc, its controls).
    // A browser may send a change twice (prefixed and not): one that changes nothing the page
    // has seen answers no step.
    function fullScreenChanged() {
      var full = webFullElement() !== null;
      var step = webState.pending;
      var changed = full !== webState.full;
      webState.full = full;
      var ours = step && full !== step.full;
      if (ours) webAnswered();
      if ((!ours || step.browser) && changed && !full) {
        webState.want = false;
        webCall(function() { _webLeftFullScreen(); });
      }
      webFit(false);
      if (!webState.halted) canvas.focus();
      webSettle();
    }
    function fullScreenRefused() {
      webAnswered();
      webRefused(true);
      webSettle();
    }
    document.addEventListener('fullscreenchange', fullScreenChanged);
    document.addEventListener('webkitfullscreenchange', fullScreenChanged);
    document.addEventListener('fullscreenerror', fullScreenRefused);
    document.addEventListener('webkitfullscreenerror', fullScreenRefused);

    // A failure the page has seen: the game stops where it is.
    Module['halt'] = function() {
      if (!ABORT && !webState.halted) {
        try {
          _webHalt();
        } catch (e) {}
      }
      // An aborted runtime cannot take the call: GLUT must not call into it either (a frame
      // already asked for finds the runtime aborted and draws nothing).
      GLUT.idleFunc = GLUT.mouseFunc = GLUT.passiveMotionFunc = 0;
      GLUT.motionFunc = GLUT.reshapeFunc = 0;
      webState.halted = true;
      webState.want = false;
      webSettle();
    };
  },

  webFitCanvas__deps: ['$webFit'],
  webFitCanvas: function() { webFit(true); },

  webWantFullScreen__deps: ['$webState', '$webSettle'],
  webWantFullScreen: function(on) {
    webState.want = !!on;
    webSettle();
  },

  webPointerX__deps: ['$Browser'],
  webPointerX: function() { return Browser.mouseX; },
  webPointerY__deps: ['$Browser'],
  webPointerY: function() { return Browser.mouseY; },

  webOutOfMemory: function() {
    if (Module['onOutOfMemory']) Module['onOutOfMemory']();
  },

  webGameEnded__deps: ['$webState', '$webSettle'],
  webGameEnded: function(status) {
    webState.halted = true;
    webState.want = false;
    webSettle();
    if (Module['onExit']) Module['onExit'](status);
  },
});
