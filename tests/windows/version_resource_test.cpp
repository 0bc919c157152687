// The VERSIONINFO resources of kelu_codec.dll and kelu.exe, read back as
// Explorer's file properties and installers read them (GetFileVersionInfoW,
// VerQueryValueW), against the header's version macros.
//
//   version_resource_test PATH-TO-kelu_codec.dll [PATH-TO-kelu.exe]
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelu_codec.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Reads the version resource of each file named on the command line and compares it with the
// header's macros. main fills this list before the tests run, and the single test walks it,
// loading each file's resource into a VersionInfo. That object owns the raw resource block, and
// its queries look values up inside it, so a pointer from fixed() lasts only as long as the
// object.
std::vector<std::wstring> paths;

// A length of -1 makes the count include the terminator, which the last resize drops: "a.dll"
// needs 6 characters and ends as 5. When the conversion fails, n is 0 and the one-character string
// shrinks to an empty one.
std::wstring widen(const char *text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
}

// Either kind of slash ends the directory part, and a path without one is returned whole.
std::wstring file_name(const std::wstring &path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring header_version() {
    return std::to_wstring(KELU_CODEC_VERSION_MAJOR) + L"." +
           std::to_wstring(KELU_CODEC_VERSION_MINOR) + L"." +
           std::to_wstring(KELU_CODEC_VERSION_PATCH);
}

class VersionInfo {
  public:
    // A zero size or a failed read leaves data_ empty, so found() covers both. Call it before the
    // queries.
    explicit VersionInfo(const std::wstring &path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) return;
        data_.resize(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
    }
    bool found() const { return !data_.empty(); }

    const VS_FIXEDFILEINFO *fixed() const {
        void *at = nullptr;
        UINT length = 0;
        // The path "\" names the root block, which holds the fixed-size part of the resource.
        if (!VerQueryValueW(data_.data(), L"\\", &at, &length) || length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO *>(at);
    }
    // The first language and code page of the translation table, or 0.
    DWORD translation() const {
        void *at = nullptr;
        UINT length = 0;
        // For this binary value the length is in bytes: one language and code page pair is two
        // WORDs, or 4 bytes.
        if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &at, &length) ||
            length < 4)
            return 0;
        const auto *pair = static_cast<const WORD *>(at);
        // The language goes into the high half: 0x0409 and 1200 (0x04B0) give 0x040904B0.
        return static_cast<DWORD>(pair[0]) << 16 | pair[1];
    }
    // A value of the U.S. English, UTF-16 string table; "<missing>" when absent.
    std::wstring text(const wchar_t *name) const {
        // The table's name is the same pair written in hexadecimal, 0409 for the language and 04B0
        // for code page 1200.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void *at = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data_.data(), key.c_str(), &at, &length) || at == nullptr)
            return L"<missing>";
        return static_cast<const wchar_t *>(at);
    }

  private:
    std::vector<std::uint8_t> data_;
};

// A DLL's file type is VFT_DLL, a program's VFT_APP.
DWORD file_type_of(const std::wstring &path) {
    // The size test comes first because size() - 4 would wrap round on a shorter path and make
    // compare throw.
    return path.size() >= 4 && path.compare(path.size() - 4, 4, L".dll") == 0 ? VFT_DLL : VFT_APP;
}

TEST(VersionResource, CarriesTheHeadersVersionAndTheProductsNames) {
    // Without this, a run with no paths would pass without checking anything.
    ASSERT_FALSE(paths.empty());
    for (const std::wstring &path : paths) {
        SCOPED_TRACE(testing::PrintToString(path));
        const VersionInfo info(path);
        ASSERT_TRUE(info.found()) << "no version resource";

        const VS_FIXEDFILEINFO *fixed = info.fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // Each DWORD packs two 16-bit parts, so a version 1.2.3 would give 0x00010002 here and
        // 0x00030000 below, with the fourth part zero.
        const DWORD ms = KELU_CODEC_VERSION_MAJOR << 16 | KELU_CODEC_VERSION_MINOR;
        const DWORD ls = KELU_CODEC_VERSION_PATCH << 16;
        EXPECT_EQ(fixed->dwFileVersionMS, ms);
        EXPECT_EQ(fixed->dwFileVersionLS, ls);
        EXPECT_EQ(fixed->dwProductVersionMS, ms);
        EXPECT_EQ(fixed->dwProductVersionLS, ls);
        EXPECT_EQ(fixed->dwFileType, file_type_of(path));
        EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
        // Only the flag bits that the mask declares valid count.
        EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);  // a release, not a debug build

        EXPECT_EQ(info.translation(), 0x04090000u | 1200u);  // U.S. English, UTF-16
        EXPECT_EQ(info.text(L"FileVersion"), header_version());
        EXPECT_EQ(info.text(L"ProductVersion"), header_version());
        EXPECT_EQ(info.text(L"ProductName"), L"kelu_codec");
        EXPECT_EQ(info.text(L"CompanyName"), L"The kelu_codec authors");
        EXPECT_EQ(info.text(L"OriginalFilename"), file_name(path));
        const std::wstring copyright = info.text(L"LegalCopyright");
        // rfind from position 0 can match only at the start. What stands between this prefix and
        // the suffix checked next is left open.
        EXPECT_EQ(copyright.rfind(L"Copyright (c) ", 0), 0u) << testing::PrintToString(copyright);
        EXPECT_TRUE(copyright.ends_with(L" The kelu_codec authors"))
            << testing::PrintToString(copyright);
        // The description's wording is not fixed here. Both checks are needed, since the
        // "<missing>" marker is itself not empty.
        EXPECT_NE(info.text(L"FileDescription"), L"<missing>");
        EXPECT_FALSE(info.text(L"FileDescription").empty());
    }
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own options from argv, so what remains is taken as
    // paths.
    for (int i = 1; i < argc; ++i) paths.push_back(widen(argv[i]));
    return RUN_ALL_TESTS();
}
