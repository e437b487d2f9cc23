// The browser side of the web shell (WebShell.cpp), and the owner of its state.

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

  // The shell's state, owned here alone. `stopped`: the game has ended or failed, and nothing
  // calls into it again. Full screen as the page keeps it: `want` is what the game last asked
  // for, `pending` a request or an exit of ours that the browser has not answered yet (its
  // `full` is whether the page was in full screen when it began), `full` whether the page was
  // at the last event. `pointer`: where the pointer or the last finger is, in buffer pixels.
  // `paused`: the game's pause, as it last reported it. `wake`: the screen's wake lock, asked
  // for or held ({sentinel} once granted), or null.
  $webState: {stopped: false, want: false, pending: null, full: false, pointer: [0, 0],
              paused: false, wake: null},

  // The one way to stop: for the game's end and for every failure, before the runtime starts
  // or after it aborts too, since it calls nothing of the game's. GLUT calls the game no more
  // (a frame already asked for draws the picture as it is, or nothing once aborted), the events
  // here ask webCall, and full screen is left. The page asks Module.stopped().
  $webStop__deps: ['$GLUT', '$webState', '$webSettle', '$webWake'],
  $webStop__postset: "Module['stop'] = webStop;\n" +
                     "Module['stopped'] = function() { return webState.stopped; };",
  $webStop: function() {
    if (webState.stopped) return;
    webState.stopped = true;
    GLUT.idleFunc = GLUT.mouseFunc = GLUT.reshapeFunc = 0;
    webState.want = false;
    webSettle();
    webWake();
  },

  // The screen stays lit while the game runs where a player sees it: the wake lock is held
  // then, and let go when the game pauses, stops or is hidden (the browser lets go of it
  // itself on hiding; it is asked for again on return). Browsers without one dim as ever.
  $webWake__deps: ['$webState'],
  $webWake: function() {
    var lock = navigator.wakeLock;
    if (!lock || !lock.request) return;
    var want = !webState.stopped && !webState.paused && document.visibilityState === 'visible';
    if (want && !webState.wake) {
      var asked = webState.wake = {sentinel: null};
      lock.request('screen').then(function(sentinel) {
        if (webState.wake !== asked) {  // no longer wanted by the time it came
          sentinel.release();
          return;
        }
        asked.sentinel = sentinel;
        sentinel.addEventListener('release', function() {
          if (webState.wake === asked) webState.wake = null;
        });
      }, function() {
        if (webState.wake === asked) webState.wake = null;
      });
    } else if (!want && webState.wake) {
      var held = webState.wake.sentinel;
      webState.wake = null;
      if (held) held.release();
    }
  },

  // The game has paused or resumed (at a key): the page says so, and the wake lock follows.
  webPaused__deps: ['$webState', '$webWake'],
  webPaused: function(paused) {
    paused = !!paused;
    if (paused === webState.paused) return;
    webState.paused = paused;
    if (Module['onPause']) Module['onPause'](paused);
    webWake();
  },

  // Calls into the game from the browser's events, unless it has stopped. The end of the game
  // unwinds with 'unwind'.
  $webCall__deps: ['$webState'],
  $webCall: function(f) {
    if (webState.stopped) return;
    try {
      f();
    } catch (e) {
      if (e !== 'unwind') throw e;
    }
  },

  // The keys go to the canvas while the game plays; a stopped game leaves the focus where the
  // page put it (on Play again).
  $webFocus__deps: ['$webState'],
  $webFocus: function() {
    if (!webState.stopped) Module['canvas'].focus();
  },

  // Where a point of the page (clientX, clientY) is in the drawing buffer, which the game takes
  // for its window, for the pointer and fingers alike.
  $webBufferPoint: function(clientX, clientY) {
    var canvas = Module['canvas'];
    var rect = canvas.getBoundingClientRect();
    return [Math.round((clientX - rect.left) * canvas.width / rect.width),
            Math.round((clientY - rect.top) * canvas.height / rect.height)];
  },

  // How long a request or an exit waits for the browser's answer. Some browsers (WebKit) give
  // none to a step taken while the last is under way: the page then judges by what it sees.
  $webAnswerTime: 1000,

  $webFullElement: function() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  },

  // The drawing buffer is the canvas's size on the page in the screen's pixels; a change of it
  // is a reshape of the game's window. A stopped game draws no more, and a new size would leave
  // its canvas blank: the buffer keeps its last picture, which the page scales to fit.
  $webFit__deps: ['$Browser', '$webState'],
  $webFit: function(noUpdates) {
    if (webState.stopped) return;
    var canvas = Module['canvas'];
    var rect = canvas.getBoundingClientRect();
    var ratio = window.devicePixelRatio || 1;
    var width = Math.max(1, Math.round(rect.width * ratio));
    var height = Math.max(1, Math.round(rect.height * ratio));
    if (width != canvas.width || height != canvas.height) {
      Browser.setCanvasSize(width, height, noUpdates);
    }
  },

  // The canvas is sized here alone, at each change of the viewport, the pixel ratio or full
  // screen: the page lays it out (Module.layout, given the element in full screen, as it did
  // once at its load), and the buffer follows.
  $webSize__deps: ['$webFit', '$webFullElement'],
  $webSize: function() {
    if (Module['layout']) Module['layout'](webFullElement());
    webFit(false);
  },

  // Calls `changed` at each change of the pixel ratio (zoom, another screen), every one: a
  // query matches one ratio, so each change asks anew.
  $webWatchRatio: function(changed) {
    if (!window.matchMedia) return;
    var query = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
    var once = function() {
      if (query.removeEventListener) query.removeEventListener('change', once);
      else query.removeListener(once);
      changed();
      webWatchRatio(changed);
    };
    if (query.addEventListener) query.addEventListener('change', once);
    else query.addListener(once);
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
  $webRefused__deps: ['$webState', '$webCall', '$webFocus'],
  $webRefused: function(now) {
    if (!now) {
      setTimeout(function() { webRefused(true); }, 0);
      return;
    }
    webState.want = false;
    webCall(function() { _webLeftFullScreen(); });
    webFocus();
  },

  webListen__deps: ['$GLUT', '$webTypedKey', '$webScrollKeys', '$webCall', '$webState',
                    '$webFit', '$webSize', '$webWatchRatio', '$webSettle', '$webRefused',
                    '$webFullElement', '$webAnswered', '$webFocus', '$webBufferPoint', '$webStop',
                    '$webWake'],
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

    // The game's key, from the canvas or the page's buttons, with the pointer's place.
    function key(code) {
      webCall(function() { _webKey(code, webState.pointer[0], webState.pointer[1]); });
    }
    // The pointer, or a finger, at (clientX, clientY) of the page: the game aims there, and
    // fires too for a finger that lands.
    function aim(clientX, clientY, fire) {
      var at = webState.pointer = webBufferPoint(clientX, clientY);
      webCall(function() { (fire ? _webTap : _webAim)(at[0], at[1]); });
    }

    // GLUT's mousedown handler keeps the click from focusing the canvas, so do it here.
    canvas.addEventListener('mousedown', webFocus);
    canvas.addEventListener('contextmenu', function(event) { event.preventDefault(); });
    // The pointer moving over the canvas with no button held aims, as GLUT's passive motion.
    canvas.addEventListener('mousemove', function(event) {
      if (GLUT.buttons != 0) return;
      event.preventDefault();
      aim(event.clientX, event.clientY);
    });
    canvas.addEventListener('keydown', function(event) {
      var code = webTypedKey(event);
      if (code === null) {
        if (!event.ctrlKey && !event.altKey && !event.metaKey &&
            webScrollKeys.indexOf(event.key) >= 0) {
          event.preventDefault();
        }
        return;
      }
      event.preventDefault();
      key(code);
    });
    // Keys of the page's own buttons, as typed on the canvas, and the focus they give back.
    Module['sendKey'] = key;
    Module['focusGame'] = webFocus;

    // Fingers: each one that lands aims there and fires, a sliding one aims. The page neither
    // scrolls nor zooms under them, and no mouse events follow.
    canvas.addEventListener('touchstart', function(event) {
      event.preventDefault();
      webFocus();
      for (var i = 0; i < event.changedTouches.length; i++) {
        aim(event.changedTouches[i].clientX, event.changedTouches[i].clientY, true);
      }
    }, {passive: false});
    canvas.addEventListener('touchmove', function(event) {
      event.preventDefault();
      var touch = event.changedTouches[event.changedTouches.length - 1];
      aim(touch.clientX, touch.clientY);
    }, {passive: false});
    ['touchend', 'touchcancel'].forEach(function(type) {
      canvas.addEventListener(type, function(event) { event.preventDefault(); }, {passive: false});
    });

    // The canvas follows the viewport and the screen's pixel ratio, which zoom and a move to
    // another screen change; the buffer follows the canvas's size on the page.
    if (typeof ResizeObserver != 'undefined') {
      new ResizeObserver(function() { webFit(false); }).observe(canvas);
    }
    window.addEventListener('resize', webSize);
    webWatchRatio(webSize);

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
      webSize();
      webFocus();
      webSettle();
    }
    function fullScreenRefused() {
      webAnswered();
      webRefused(true);
      webSettle();
    }
    document.addEventListener('visibilitychange', webWake);
    webWake();

    document.addEventListener('fullscreenchange', fullScreenChanged);
    document.addEventListener('webkitfullscreenchange', fullScreenChanged);
    document.addEventListener('fullscreenerror', fullScreenRefused);
    document.addEventListener('webkitfullscreenerror', fullScreenRefused);
  },

  // The window is the canvas as the page has laid it out, from the first frame.
  webFitCanvas__deps: ['$webFit'],
  webFitCanvas: function() { webFit(true); },

  webWantFullScreen__deps: ['$webState', '$webSettle'],
  webWantFullScreen: function(on) {
    webState.want = !!on;
    webSettle();
  },

  webOutOfMemory: function() {
    if (Module['onOutOfMemory']) Module['onOutOfMemory']();
  },

  // The game's exit: it stops, and the page hears its status.
  webEnd__deps: ['$webStop'],
  webEnd: function(status) {
    webStop();
    if (Module['onExit']) Module['onExit'](status);
  },
});
