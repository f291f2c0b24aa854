// A library of the page that fails while it loads.
var libLoaded = true;
throw new Error('lib failed while loading');
