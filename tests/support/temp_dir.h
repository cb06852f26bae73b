// A folder of the test's own under the temporary folder, removed with everything in it when the
// helper goes: on POSIX under $TMPDIR (or /tmp when it is unset), on Windows under the folder
// GetTempPath names. The removal never follows a link out of the folder and runs no shell. And
// the files a test puts there or a program leaves there, read and written whole.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

class TempDir {
public:
    // The folder's name begins with pszPrefix, so that a folder left by a killed test says whose
    // it was. Throws when no folder can be made: a test must not go on in some other folder.
    explicit TempDir(const char* pszPrefix = "yvl-test") : m_path(Make(pszPrefix)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // The path of name inside the folder; name may hold further separators.
    std::string operator/(const std::string& name) const { return m_path + SEPARATOR + name; }

private:
#ifdef _WIN32
    static constexpr char SEPARATOR = '\\';

    static std::string Make(const char* pszPrefix) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int nTry = 0; nTry < 100; ++nTry) {
            const std::filesystem::path path =
                base / (std::string(pszPrefix) + "-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(path, ec)) {
                return path.string();
            }
        }
        throw std::runtime_error("no temporary folder could be made under " + base.string());
    }
#else
    static constexpr char SEPARATOR = '/';

    static std::string Make(const char* pszPrefix) {
        const char* pszBase = std::getenv("TMPDIR");
        const std::string base = pszBase != nullptr && *pszBase != '\0' ? pszBase : "/tmp";
        const std::string pattern = base + "/" + pszPrefix + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            throw std::runtime_error("no temporary folder could be made under " + base);
        }
        return buf.data();
    }
#endif

    std::string m_path;
};

// A file's bytes; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes or replaces the file with the bytes; false when that failed.
inline bool WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return !out.fail();
}

// The same as bytes.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    const std::string text = ReadFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}
