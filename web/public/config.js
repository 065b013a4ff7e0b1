// Deliberately empty in the bundle. The native shell injects window.__MORADUNE_CONFIG__ before any
// script runs; the backend daemon serves its own config.js at this path for browsers.
