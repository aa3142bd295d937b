#pragma once
// What the Win32 twin's tests share: the fixtures built beside the test
// program, a scratch directory of their own, and UTF-8 <-> UTF-16 for
// calling the system directly.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace win32_test {

inline std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return wide;
}

inline std::string Utf8(const std::wstring& wide) {
    std::string text(wide.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                                      static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Whether the system is Wine, where a test meets a documented difference
// from Windows and says so.
inline bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The directory of this test program, without a trailing backslash.
inline std::string ProgramDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, n);
    return Utf8(text.substr(0, text.find_last_of(L'\\')));
}

// A program or module the build put into fixtures/ beside the test program.
inline std::string Fixture(const std::string& name) { return ProgramDirectory() + "\\fixtures\\" + name; }

inline bool WriteFile(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

inline bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Removes a tree, read-only files and links included (a link itself, never
// what it names).
inline void RemoveTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(path.c_str());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
    }
    RemoveDirectoryW(path.c_str());
}

// A fresh directory below the system's temporary directory, removed with
// everything in it at the end of the test.
class ScratchDirectory : public testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
        wchar_t name[MAX_PATH];
        ASSERT_NE(GetTempFileNameW(base, L"kvt", 0, name), 0u);
        DeleteFileW(name);
        ASSERT_TRUE(CreateDirectoryW(name, nullptr)) << GetLastError();
        dir = Utf8(name);
    }
    void TearDown() override {
        if (!dir.empty()) RemoveTree(Wide(dir));
    }
    std::string Path(const std::string& name) const { return dir + "\\" + name; }

    std::string dir;
};

}  // namespace win32_test
