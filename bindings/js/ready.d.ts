// kelu-codec/ready: the package, its module loaded at import.
export * from './kelu_codec.js';
