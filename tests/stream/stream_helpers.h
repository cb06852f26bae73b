// Reading the files of the programs under test, for the tests of this folder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/program_stream.h"

namespace stream_test {

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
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
