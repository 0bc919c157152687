// kelu-codec/ready: the package with its module already loaded (top-level
// await), for code that would rather not call init() itself.
import { init } from './kelu_codec.js';

await init();

export * from './kelu_codec.js';
