// The codec state record: init and close.
#include "kelu_codec.h"

extern "C" {

kelu_codec kelu_codec_init(void) noexcept { return kelu_codec{0, 0, 0, nullptr, 0}; }

void kelu_codec_close(kelu_codec *state) noexcept {
    if (state == nullptr) return;
    if (state->buffer != nullptr) __Kelu_C_Memory_Deallocate__(state->buffer);
    *state = kelu_codec_init();
}

}  // extern "C"
