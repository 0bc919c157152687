// libkelu_text_jni: the native half of the kelu charsets (kelu.charset), a
// thin layer over kelu_text.h. It exports JNI_OnLoad alone, which registers
// the methods of kelu.charset.NativeText.
//
// Java arrays are read and written in place inside GetPrimitiveArrayCritical
// sections that hold only the kelu_text call (no JNI call, no allocation);
// the Java side bounds each call's input, so the sections stay short. Direct
// buffers are used where they lie.
#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "kelu_text.h"

namespace {

// A status of this layer's own, beside kelu_text.h's (all below it): a
// direct char buffer at an odd address, which the Java side then converts
// through a copy.
constexpr std::int32_t unaligned = 31;

constexpr kelu_text_policy fold_policy = {1, KELU_TEXT_FALLBACK_ERROR, {0, 0}, 0, nullptr, nullptr};

// The result as NativeText reads it: read (bits 0-27), written (28-55),
// status (56-60), the failing element's length (61-62).
jlong pack(std::int32_t status, std::size_t read, std::size_t written, unsigned failure_length) {
    return static_cast<jlong>(static_cast<std::uint64_t>(read) |
                              static_cast<std::uint64_t>(written) << 28 |
                              static_cast<std::uint64_t>(status & 0x1F) << 56 |
                              static_cast<std::uint64_t>(failure_length & 3u) << 61);
}

// The UTF-16 units of the character an encoding stopped at: the JDK reports
// one character per failure, where the failure record's end spans the run.
unsigned encode_failure_length(std::int32_t status, const kelu_text_failure &failure) {
    if (status != KELU_TEXT_ERR_INVALID_INPUT) return 0;
    return failure.value >= 0x10000 ? 2u : 1u;
}

// The bytes of the piece a decoding stopped at (1, or 2 for a bad escape element).
unsigned decode_failure_length(std::int32_t status, const kelu_text_failure &failure) {
    if (status != KELU_TEXT_ERR_INVALID_INPUT && status != KELU_TEXT_ERR_TRUNCATED_ESCAPE) return 0;
    const std::uint64_t length = failure.end - failure.position;
    return length == 2 ? 2u : 1u;
}

char *direct_address(JNIEnv *env, jobject buffer, jint offset, std::size_t unit) {
    char *base = static_cast<char *>(env->GetDirectBufferAddress(buffer));
    return base == nullptr ? nullptr : base + static_cast<std::size_t>(offset) * unit;
}

// A Java array held in place for one kelu_text call, or nothing when the
// side is a direct buffer. Released in the reverse order of taking.
class pinned {
  public:
    pinned(JNIEnv *env, jarray array, jint mode) : env_(env), array_(array), mode_(mode) {
        if (array_ != nullptr) data_ = env_->GetPrimitiveArrayCritical(array_, nullptr);
    }
    ~pinned() {
        if (data_ != nullptr) env_->ReleasePrimitiveArrayCritical(array_, data_, mode_);
    }
    pinned(const pinned &) = delete;
    pinned &operator=(const pinned &) = delete;
    bool failed() const { return array_ != nullptr && data_ == nullptr; }
    template <typename T>
    T *at(jint offset) const {
        return static_cast<T *>(data_) + offset;
    }

  private:
    JNIEnv *env_;
    jarray array_;
    jint mode_;
    void *data_ = nullptr;
};

jlong JNICALL encode(JNIEnv *env, jclass, jcharArray in_array, jobject in_buffer, jint in_offset,
                     jint in_length, jbyteArray out_array, jobject out_buffer, jint out_offset,
                     jint out_capacity, jboolean fold) {
    const std::uint16_t *in = nullptr;
    std::uint8_t *out = nullptr;
    if (in_array == nullptr) {
        in = reinterpret_cast<const std::uint16_t *>(direct_address(env, in_buffer, in_offset, 2));
        if (in == nullptr) return pack(KELU_TEXT_ERR_ARGUMENT, 0, 0, 0);
        if (reinterpret_cast<std::uintptr_t>(in) % 2 != 0) return pack(unaligned, 0, 0, 0);
    }
    if (out_array == nullptr) {
        out = reinterpret_cast<std::uint8_t *>(direct_address(env, out_buffer, out_offset, 1));
        if (out == nullptr) return pack(KELU_TEXT_ERR_ARGUMENT, 0, 0, 0);
    }
    // The input is only read: JNI_ABORT spares a copy back where the JVM copied.
    pinned in_pin(env, in_array, JNI_ABORT);
    if (in_pin.failed()) return pack(KELU_TEXT_ERR_NO_MEMORY, 0, 0, 0);
    pinned out_pin(env, out_array, 0);
    if (out_pin.failed()) return pack(KELU_TEXT_ERR_NO_MEMORY, 0, 0, 0);
    if (in_array != nullptr) in = in_pin.at<const std::uint16_t>(in_offset);
    if (out_array != nullptr) out = out_pin.at<std::uint8_t>(out_offset);
    std::size_t read = 0, written = 0;
    kelu_text_failure failure;
    const std::int32_t status = kelu_text_encode_into(
        in, static_cast<std::size_t>(in_length), KELU_TEXT_UTF16, fold ? &fold_policy : nullptr,
        KELU_TEXT_MORE, out, static_cast<std::size_t>(out_capacity), &read, &written, &failure);
    return pack(status, read, written, encode_failure_length(status, failure));
}

jlong JNICALL decode(JNIEnv *env, jclass, jbyteArray in_array, jobject in_buffer, jint in_offset,
                     jint in_length, jcharArray out_array, jobject out_buffer, jint out_offset,
                     jint out_capacity) {
    const std::uint8_t *in = nullptr;
    std::uint16_t *out = nullptr;
    if (in_array == nullptr) {
        in = reinterpret_cast<const std::uint8_t *>(direct_address(env, in_buffer, in_offset, 1));
        if (in == nullptr) return pack(KELU_TEXT_ERR_ARGUMENT, 0, 0, 0);
    }
    if (out_array == nullptr) {
        out = reinterpret_cast<std::uint16_t *>(direct_address(env, out_buffer, out_offset, 2));
        if (out == nullptr) return pack(KELU_TEXT_ERR_ARGUMENT, 0, 0, 0);
        if (reinterpret_cast<std::uintptr_t>(out) % 2 != 0) return pack(unaligned, 0, 0, 0);
    }
    pinned in_pin(env, in_array, JNI_ABORT);
    if (in_pin.failed()) return pack(KELU_TEXT_ERR_NO_MEMORY, 0, 0, 0);
    pinned out_pin(env, out_array, 0);
    if (out_pin.failed()) return pack(KELU_TEXT_ERR_NO_MEMORY, 0, 0, 0);
    if (in_array != nullptr) in = in_pin.at<const std::uint8_t>(in_offset);
    if (out_array != nullptr) out = out_pin.at<std::uint16_t>(out_offset);
    std::size_t read = 0, written = 0;
    kelu_text_failure failure;
    const std::int32_t status = kelu_text_decode_into(
        in, static_cast<std::size_t>(in_length), KELU_TEXT_UTF16, KELU_TEXT_DECODE_STRICT,
        KELU_TEXT_MORE, out, static_cast<std::size_t>(out_capacity), &read, &written, &failure);
    return pack(status, read, written, decode_failure_length(status, failure));
}

jboolean JNICALL can_encode(JNIEnv *, jclass, jint code_point, jboolean fold) {
    if (code_point < 0) return JNI_FALSE;
    const auto c = static_cast<std::uint32_t>(code_point);
    if (kelu_text_encoded_size(c) != 0) return JNI_TRUE;
    kelu_text_fold row;
    return fold && kelu_text_fold_find(c, &row) ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL max_bytes_per_char(JNIEnv *, jclass, jboolean fold) {
    return static_cast<jint>(
        kelu_text_max_encoded_length(1, KELU_TEXT_UTF16, fold ? &fold_policy : nullptr));
}

jstring JNICALL version(JNIEnv *env, jclass) { return env->NewStringUTF(kelu_text_version()); }

void throw_out_of_memory(JNIEnv *env) {
    jclass error = env->FindClass("java/lang/OutOfMemoryError");
    if (error != nullptr) env->ThrowNew(error, "kelu_text: no memory for the text");
}

// The whole-text calls copy their input out first: kelu_text_encode and
// kelu_text_decode allocate, which has no place in a critical section.
jbyteArray JNICALL encode_text(JNIEnv *env, jclass, jcharArray text, jboolean fold, jint fallback) {
    const jsize length = env->GetArrayLength(text);
    auto *units = static_cast<jchar *>(std::malloc(static_cast<std::size_t>(length) * 2 + 1));
    if (units == nullptr) {
        throw_out_of_memory(env);
        return nullptr;
    }
    env->GetCharArrayRegion(text, 0, length, units);
    const kelu_text_policy policy = {static_cast<std::uint8_t>(fold ? 1 : 0),
                                     static_cast<std::uint8_t>(fallback),
                                     {0, 0},
                                     0,
                                     nullptr,
                                     nullptr};
    std::uint8_t *bytes = nullptr;
    std::size_t count = 0;
    const std::int32_t status = kelu_text_encode(units, static_cast<std::size_t>(length),
                                                 KELU_TEXT_UTF16, &policy, &bytes, &count, nullptr);
    std::free(units);
    jbyteArray result = nullptr;
    if (status == KELU_TEXT_ERR_NO_MEMORY) {
        throw_out_of_memory(env);
    } else if (status == KELU_TEXT_OK) {
        result = env->NewByteArray(static_cast<jsize>(count));
        if (result != nullptr) {
            env->SetByteArrayRegion(result, 0, static_cast<jsize>(count),
                                    reinterpret_cast<const jbyte *>(bytes));
        }
    }
    kelu_text_free(bytes);
    return result;
}

jcharArray JNICALL decode_text(JNIEnv *env, jclass, jbyteArray data, jboolean replace) {
    const jsize length = env->GetArrayLength(data);
    auto *bytes = static_cast<jbyte *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (bytes == nullptr) {
        throw_out_of_memory(env);
        return nullptr;
    }
    env->GetByteArrayRegion(data, 0, length, bytes);
    void *units = nullptr;
    std::size_t count = 0;
    const std::int32_t status = kelu_text_decode(
        reinterpret_cast<const std::uint8_t *>(bytes), static_cast<std::size_t>(length),
        KELU_TEXT_UTF16, replace ? KELU_TEXT_DECODE_REPLACE : KELU_TEXT_DECODE_STRICT, &units,
        &count, nullptr);
    std::free(bytes);
    jcharArray result = nullptr;
    if (status == KELU_TEXT_ERR_NO_MEMORY) {
        throw_out_of_memory(env);
    } else if (status == KELU_TEXT_OK) {
        result = env->NewCharArray(static_cast<jsize>(count));
        if (result != nullptr) {
            env->SetCharArrayRegion(result, 0, static_cast<jsize>(count),
                                    static_cast<const jchar *>(units));
        }
    }
    kelu_text_free(units);
    return result;
}

template <typename F>
void *entry(F *function) {
    return reinterpret_cast<void *>(function);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_8) != JNI_OK) return JNI_ERR;
    jclass native_text = env->FindClass("kelu/charset/NativeText");
    if (native_text == nullptr) return JNI_ERR;
    // JNINativeMethod's strings are char * in older headers.
    const JNINativeMethod methods[] = {
        {const_cast<char *>("encode"),
         const_cast<char *>("([CLjava/nio/Buffer;II[BLjava/nio/Buffer;IIZ)J"), entry(encode)},
        {const_cast<char *>("decode"),
         const_cast<char *>("([BLjava/nio/Buffer;II[CLjava/nio/Buffer;II)J"), entry(decode)},
        {const_cast<char *>("canEncode"), const_cast<char *>("(IZ)Z"), entry(can_encode)},
        {const_cast<char *>("maxBytesPerChar"), const_cast<char *>("(Z)I"),
         entry(max_bytes_per_char)},
        {const_cast<char *>("version"), const_cast<char *>("()Ljava/lang/String;"), entry(version)},
        {const_cast<char *>("encodeText"), const_cast<char *>("([CZI)[B"), entry(encode_text)},
        {const_cast<char *>("decodeText"), const_cast<char *>("([BZ)[C"), entry(decode_text)},
    };
    if (env->RegisterNatives(native_text, methods, sizeof methods / sizeof methods[0]) != 0) {
        return JNI_ERR;
    }
    return JNI_VERSION_1_8;
}
