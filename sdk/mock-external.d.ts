// sdk/mock-external.js is a plain script: importing it (in a bundler's dev
// mode) only runs it, and it exports nothing. Its ZumraMock object is typed
// on Window in zumra-external.d.ts.
export {};
