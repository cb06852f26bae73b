// Running the programs under test and reading their files, for the tests of this folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/program_stream.h"

namespace stream_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir() {
        const char* pszBase = std::getenv("TMPDIR");
        std::string pattern =
            std::string(pszBase != nullptr ? pszBase : "/tmp") + "/yvl-stream-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            m_path = buf.data();
        }
    }
    ~TempDir() {
        if (!m_path.empty()) {
            std::system(("rm -rf '" + m_path + "'").c_str());
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The command's exit status, or -1 when it did not end normally.
inline int RunCommand(const std::string& command) {
    int nStatus = std::system(command.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

inline bool HaveProgram(const std::string& name) {
    return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::string s = ReadText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

struct PacketFile {
    bool bOpened = false;
    int64_t llSkipped = 0;
    int64_t llTruncatedAt = -1;
    std::vector<PesPacket> video;
    std::vector<PesPacket> audio;
    std::vector<PesPacket> other;
};

inline PacketFile ReadPackets(const std::string& path) {
    PacketFile file;
    ProgramStreamReader reader;
    file.bOpened = reader.Open(path);
    PesPacket packet;
    while (file.bOpened && reader.Next(&packet)) {
        auto& list = packet.kind == PesKind::Video   ? file.video
                     : packet.kind == PesKind::Audio ? file.audio
                                                     : file.other;
        list.push_back(packet);
    }
    file.llSkipped = reader.SkippedBytes();
    file.llTruncatedAt = reader.TruncatedAt();
    return file;
}

}  // namespace stream_test
