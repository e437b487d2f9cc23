// The browser side of the game's clock (WebClock.cpp): the page's sight, kept from its events.

mergeInto(LibraryManager.library, {
  // Out of sight: hidden (another tab in front, a minimised window), frozen by the browser, or
  // gone into the back-forward cache (pagehide). `away` is the milliseconds spent out of sight
  // before `since`, when the page last went out of sight.
  $webSight: {watched: false, hidden: false, frozen: false, gone: false, out: false, away: 0,
              since: 0},

  webWatchSight__deps: ['$webSight'],
  webWatchSight: function() {
    if (webSight.watched) return;
    webSight.watched = true;
    webSight.hidden = webSight.out = document.hidden;
    webSight.since = Date.now();
    function update() {
      var out = webSight.hidden || webSight.frozen || webSight.gone;
      if (out && !webSight.out) {
        webSight.since = Date.now();
      } else if (!out && webSight.out) {
        webSight.away += Math.max(0, Date.now() - webSight.since);
      }
      webSight.out = out;
    }
    document.addEventListener('visibilitychange', function() {
      webSight.hidden = document.hidden;
      update();
    });
    document.addEventListener('freeze', function() {
      webSight.frozen = true;
      update();
    });
    document.addEventListener('resume', function() {
      webSight.frozen = false;
      update();
    });
    window.addEventListener('pagehide', function() {
      webSight.gone = true;
      update();
    });
    window.addEventListener('pageshow', function() {
      webSight.gone = false;
      // A page back from the cache may have been hidden in between without an event.
      webSight.hidden = document.hidden;
      update();
    });
  },

  // Milliseconds out of sight so far, the present stretch included.
  webMillisAway__deps: ['$webSight'],
  webMillisAway: function() {
    return webSight.away + (webSight.out ? Math.max(0, Date.now() - webSight.since) : 0);
  },

  webOutOfSight__deps: ['$webSight'],
  webOutOfSight: function() {
    return webSight.out ? 1 : 0;
  },
});
