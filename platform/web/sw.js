// The site's worker: it keeps the files of its own build, and only those, in a cache named by
// the build, and serves them from there, so that the game plays offline and never meets a file
// of another build. The site's assembly writes the build and its files into this copy.
'use strict';

var BUILD = '@BUILD@';
var FILES = [/* @FILES@ */];
var PREFIX = 'tolvane ' + self.registration.scope + ' ';
var CACHE = PREFIX + BUILD;

self.addEventListener('install', function(event) {
  // The whole build or nothing: a worker whose cache is not complete never takes over. The
  // files come from the server, not from the browser's HTTP cache, which may keep an older
  // file under a name that did not change (index.html).
  event.waitUntil(caches.open(CACHE).then(function(cache) {
    return cache.addAll(FILES.map(function(file) {
      return new Request(file, {cache: 'no-cache'});
    }));
  }));
});

// A new build's worker waits until the page tells it that its game has all its files; it then
// takes over for the next load, never under a game that is still loading.
self.addEventListener('message', function(event) {
  if (event.data === 'take over') self.skipWaiting();
});

self.addEventListener('activate', function(event) {
  event.waitUntil(caches.keys().then(function(names) {
    return Promise.all(names.filter(function(name) {
      return name.indexOf(PREFIX) === 0 && name !== CACHE;
    }).map(function(name) { return caches.delete(name); }));
  }));
});

self.addEventListener('fetch', function(event) {
  var request = event.request;
  if (request.method !== 'GET') return;
  var scope = self.registration.scope;
  if (request.url.indexOf(scope) !== 0) return;
  var file = request.url.slice(scope.length).split(/[?#]/)[0];
  if (request.mode === 'navigate') file = 'index.html';
  if (FILES.indexOf(file) < 0) return;  // not the game's: the network, as ever
  event.respondWith(caches.open(CACHE).then(function(cache) {
    return cache.match(file);
  }).then(function(response) {
    return response || fetch(request);
  }));
});
