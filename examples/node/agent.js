// The smallest agent for Node.js 8.10 and later:
//
//   exports.handler = require('./agent').protect(handler, '/opt/lib/libosyux.so');
'use strict';

const yux = require('./addon.node');

/** Starts the library, and returns the async `handler` with each call made an invocation. */
exports.protect = (handler, library) => {
  yux.initialize(library);

  return async (event, context) => {
    yux.beforeStart(context.awsRequestId);
    try {
      const text = typeof event === 'string' ? event : JSON.stringify(event) || '';
      // C would take a NUL for the end of the text.
      if (!yux.allowsInput(text.replace(/\0/g, '%00'))) throw new Error('the input was blocked');
      return await handler(event, context);
    } finally {
      yux.beforeComplete();
    }
  };
};
