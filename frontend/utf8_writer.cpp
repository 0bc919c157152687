// Code points to UTF-8: the plain loop, and the vector kernel of the active
// level for everything the kernel takes. The level comes from this layer's
// own copy of the platform layer (the shipped library keeps its copy hidden),
// so a test build forced to a level writes at that level too.
#include "utf8_writer.hpp"

#include "frontend/kelu_frontend.hpp"
#include "utf8_writer_kernels.hpp"

namespace kelu::frontend {
namespace {

struct writer_row {
    detail::simd_level level;
    utf8_writer_kernel *kernel;  // null: the plain loop does it all
};

// One row per entry of simd_levels, in the same order.
// clang-format off
constexpr writer_row writer_kernels[detail::simd_level_count] = {
    {detail::simd_level::plain, nullptr},
#if defined(KELU_X86_64)
    {detail::simd_level::sse2,  write_utf8_sse2},
    {detail::simd_level::sse41, write_utf8_sse41},
    {detail::simd_level::avx2,  write_utf8_avx2},
    {detail::simd_level::avx512, write_utf8_avx512},
#elif defined(KELU_AARCH64)
    {detail::simd_level::neon,  write_utf8_neon},
#endif
};
// clang-format on

consteval bool rows_in_level_order() {
    for (int i = 0; i < detail::simd_level_count; ++i) {
        if (writer_kernels[i].level != detail::simd_levels[i].level) return false;
    }
    return true;
}
static_assert(rows_in_level_order(), "writer_kernels[i] must hold the kernel of level i + 1");

}  // namespace

std::size_t write_utf8_at(detail::simd_level level, std::span<const std::uint32_t> code_points,
                          std::uint8_t *out) noexcept {
    utf8_writer_kernel *kernel = writer_kernels[detail::simd_level_index(level)].kernel;
    utf8_progress done{0, 0};
    if (kernel != nullptr) done = kernel(code_points.data(), code_points.size(), out);
    return done.written + put_utf8(code_points.data() + done.read, code_points.size() - done.read,
                                   out + done.written);
}

}  // namespace kelu::frontend

namespace kelu {

std::size_t write_utf8(std::span<const std::uint32_t> code_points, std::uint8_t *out) noexcept {
    return frontend::write_utf8_at(detail::active_simd_level(), code_points, out);
}

std::string to_utf8(std::uint32_t code_point) {
    std::uint8_t bytes[max_utf8_length];
    const std::size_t n = frontend::put_utf8(code_point, bytes);
    return std::string(reinterpret_cast<const char *>(bytes), n);
}

}  // namespace kelu
