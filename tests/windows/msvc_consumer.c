/*
 * A Windows program as Visual Studio's toolchain builds one: compiled in
 * Microsoft's mode (clang --target=x86_64-pc-windows-msvc) and linked by
 * lld-link against kelu_codec.lib, the import library made from the
 * module-definition file. It is freestanding: no C runtime, so the entry
 * point is its own and the process ends through ExitProcess, imported from a
 * kernel32.lib made the same way. A failed check ends the program with its
 * line number as the exit status.
 *
 * It round-trips text through the records returned by value, reads the
 * exported count and registry through their __imp_ pointers (data objects
 * have no call stubs), and has a record filled through a pointer.
 */
#include "kelu_codec.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define CHECK(condition)                         \
    do {                                         \
        if (!(condition)) ExitProcess(__LINE__); \
    } while (0)

static void say(const char *text) {
    unsigned long size = 0;
    unsigned long written = 0;
    while (text[size] != '\0') ++size;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

/* Alef, lam, the Arabic question mark, two escaped marks, "Hi", line feed. */
static const char utf8[] = "\xD8\xA7\xD9\x84\xD8\x9F\xDB\xA6\xD8\x90Hi\n";
static const uint32_t expected_code_points[] = {0x627, 0x644, 0x61F, 0x6E6, 0x610, 'H', 'i', '\n'};
static const uint8_t expected_bytes[] = {0x7F, 0x95, 0x3F, 0x1C, 0x1C,
                                         0x1C, 0x01, 0x48, 0x69, 0x0A};
#define N_CODE_POINTS (sizeof expected_code_points / sizeof expected_code_points[0])
#define N_BYTES (sizeof expected_bytes)

void kelu_start(void) {
    uint32_t code_points[16];
    uint32_t unencodable[3] = {'a', '?', 'b'};
    uint8_t *bytes = 0;
    uint32_t *decoded = 0;
    uint64_t n = 0;
    uint64_t i;
    kelu_mem_stats stats;
    kelu_codec state = kelu_codec_init();

    CHECK(state.status == KELU_OK && state.buffer == 0 && state.capacity == 0);
    CHECK(__Kelu_C_Memory_Count__ == 0);

    CHECK(get_codepoints(utf8, code_points, 16) == N_CODE_POINTS);
    for (i = 0; i < N_CODE_POINTS; ++i) CHECK(code_points[i] == expected_code_points[i]);

    state = kelu_encode(state, code_points, N_CODE_POINTS, &bytes, &n);
    CHECK(state.status == KELU_OK && state.position == N_CODE_POINTS);
    CHECK(n == N_BYTES && bytes == state.buffer && state.capacity >= 256);
    for (i = 0; i < N_BYTES; ++i) CHECK(bytes[i] == expected_bytes[i]);
    /* The working buffer is the one tracked block, as the DLL's own data shows. */
    CHECK(__Kelu_C_Memory_Count__ == 1);
    CHECK(__Kelu_C_Memory_Registry__[0].ptr == state.buffer);
    CHECK(__Kelu_C_Memory_Get_Stats__(&stats) == KELU_MEM_OK);
    CHECK(stats.block_count == 1 && stats.bytes_in_use == state.capacity && stats.reserved == 0);

    {
        uint8_t copy[N_BYTES];
        for (i = 0; i < N_BYTES; ++i) copy[i] = bytes[i];
        state = kelu_decode(state, copy, N_BYTES, &decoded, &n);
    }
    CHECK(state.status == KELU_OK && state.position == N_BYTES && n == N_CODE_POINTS);
    for (i = 0; i < N_CODE_POINTS; ++i) CHECK(decoded[i] == expected_code_points[i]);

    /* A failure comes back in the record with its index and value. */
    state = kelu_encode(state, unencodable, 3, &bytes, &n);
    CHECK(state.status == KELU_ERR_INVALID_INPUT && state.position == 1 && state.value == '?');
    CHECK(bytes == 0 && n == 0);

    kelu_codec_close(&state);
    CHECK(state.status == KELU_OK && state.buffer == 0 && state.capacity == 0);
    CHECK(__Kelu_C_Memory_Count__ == 0);

    say("msvc_consumer: round trip through kelu_codec.lib passed\n");
    ExitProcess(0);
}
