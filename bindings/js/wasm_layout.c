/* The offsets kelu_codec.js reads and writes in the module's memory: a change
 * to the records of kelu_text.h stops the WebAssembly build here instead of
 * reading the wrong bytes at run time. */
#include <stddef.h>

#include "kelu_text.h"

/* Offsets depend on the sizes of pointers and size_t, so a compile for a target where these take 8
   bytes stops with this message, whatever the checks below find. */
_Static_assert(sizeof(void *) == 4 && sizeof(size_t) == 4, "the module is wasm32");

_Static_assert(offsetof(kelu_text_failure, status) == 0, "FAILURE.status");
_Static_assert(offsetof(kelu_text_failure, value) == 4, "FAILURE.value");
_Static_assert(offsetof(kelu_text_failure, position) == 8, "FAILURE.position");
_Static_assert(offsetof(kelu_text_failure, index) == 16, "FAILURE.index");
_Static_assert(offsetof(kelu_text_failure, end) == 24, "FAILURE.end");
_Static_assert(offsetof(kelu_text_failure, end_index) == 32, "FAILURE.endIndex");
_Static_assert(offsetof(kelu_text_failure, bytes) == 40, "FAILURE.bytes");
_Static_assert(offsetof(kelu_text_failure, byte_count) == 44, "FAILURE.byteCount");
/* The label has at most the 11 bytes from 45 up to the message at 56, and the message at most the
   200 bytes from there to the end at 256. */
_Static_assert(offsetof(kelu_text_failure, label) == 45, "FAILURE.label");
_Static_assert(offsetof(kelu_text_failure, message) == 56, "FAILURE.message");
_Static_assert(sizeof(kelu_text_failure) == 256, "FAILURE.size");

_Static_assert(offsetof(kelu_text_policy, fold) == 0, "POLICY.fold");
_Static_assert(offsetof(kelu_text_policy, fallback) == 1, "POLICY.fallback");
_Static_assert(offsetof(kelu_text_policy, replacement) == 4, "POLICY.replacement");
_Static_assert(sizeof(kelu_text_policy) == 16, "POLICY.size");

_Static_assert(offsetof(kelu_text_fold, from) == 0, "FOLD_ROW.from");
_Static_assert(offsetof(kelu_text_fold, reason) == 4, "FOLD_ROW.reason");
_Static_assert(offsetof(kelu_text_fold, to) == 8, "FOLD_ROW.to");
_Static_assert(offsetof(kelu_text_fold, to_length) == 12, "FOLD_ROW.toLength");
/* Rows of a C array lie this far apart, so row 3 begins at byte 48. A member added at the end
   could change that without moving an offset above. */
_Static_assert(sizeof(kelu_text_fold) == 16, "FOLD_ROW.size");
