/* The native kelu_text library on the tests' inputs, for the package's
 * differential tests: reads requests from standard input, converts each with
 * the whole-text functions on UTF-16 text and writes each result to standard
 * output. Every number is little-endian.
 *
 * Request:  u8 op (1 encode, 2 decode), u8 policy (encode: 0 strict, 1 fold,
 *           2 skip, 3 replace; decode: 0 strict, 1 replace), u32 length (code
 *           units for encode, bytes for decode), then the payload.
 * Response: i32 status, u32 value, u64 position, u64 index, u64 end,
 *           u64 end_index, u32 length (bytes for encode, UTF-16 code units
 *           for decode; 0 on a failure), then the output. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelu_text.h"

static int read_exactly(void *to, size_t size) {
    return size == 0 || fread(to, 1, size, stdin) == size;
}

static void put_u32(uint32_t v) {
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    fwrite(b, 1, 4, stdout);
}

static void put_u64(uint64_t v) {
    put_u32((uint32_t)v);
    put_u32((uint32_t)(v >> 32));
}

static uint32_t get_u32(const unsigned char *b) {
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

int main(void) {
    unsigned char head[6];
    while (read_exactly(head, sizeof head)) {
        const int op = head[0];
        const int policy_code = head[1];
        const uint32_t length = get_u32(head + 2);
        const size_t payload_size = op == 1 ? (size_t)length * 2 : length;
        unsigned char *payload = malloc(payload_size + 1);
        if (payload == NULL || !read_exactly(payload, payload_size)) {
            fprintf(stderr, "kelu_text_reference: short request\n");
            return 2;
        }
        kelu_text_failure failure;
        memset(&failure, 0, sizeof failure);
        void *out = NULL;
        size_t out_length = 0;
        int32_t status;
        if (op == 1) {
            uint16_t *units = malloc((size_t)length * 2 + 2);
            if (units == NULL) {
                fprintf(stderr, "kelu_text_reference: out of memory\n");
                return 2;
            }
            for (uint32_t i = 0; i < length; ++i) {
                units[i] = (uint16_t)(payload[2 * i] | payload[2 * i + 1] << 8);
            }
            kelu_text_policy policy;
            memset(&policy, 0, sizeof policy);
            policy.fold = policy_code == 1;
            policy.fallback = policy_code == 2   ? KELU_TEXT_FALLBACK_SKIP
                              : policy_code == 3 ? KELU_TEXT_FALLBACK_REPLACE
                                                 : KELU_TEXT_FALLBACK_ERROR;
            uint8_t *bytes = NULL;
            status = kelu_text_encode(units, length, KELU_TEXT_UTF16, &policy, &bytes, &out_length,
                                      &failure);
            out = bytes;
            free(units);
        } else {
            status = kelu_text_decode(
                payload, length, KELU_TEXT_UTF16,
                policy_code == 1 ? KELU_TEXT_DECODE_REPLACE : KELU_TEXT_DECODE_STRICT, &out,
                &out_length, &failure);
        }
        if (status != KELU_TEXT_OK) out_length = 0;
        put_u32((uint32_t)status);
        put_u32(status == KELU_TEXT_OK ? 0 : failure.value);
        put_u64(status == KELU_TEXT_OK ? 0 : failure.position);
        put_u64(status == KELU_TEXT_OK ? 0 : failure.index);
        put_u64(status == KELU_TEXT_OK ? 0 : failure.end);
        put_u64(status == KELU_TEXT_OK ? 0 : failure.end_index);
        put_u32((uint32_t)out_length);
        if (out_length > 0) {
            const unsigned char *o = out;
            if (op == 1) {
                fwrite(o, 1, out_length, stdout);
            } else {
                const uint16_t *u = out;
                for (size_t i = 0; i < out_length; ++i) {
                    unsigned char b[2] = {(unsigned char)u[i], (unsigned char)(u[i] >> 8)};
                    fwrite(b, 1, 2, stdout);
                }
            }
        }
        kelu_text_free(out);
        free(payload);
    }
    return ferror(stdout) ? 1 : 0;
}
