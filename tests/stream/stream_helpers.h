// Reading the packets of the programs' outputs, for the tests of this folder; files as text or
// bytes come from tests/support/temp_dir.h.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/program_stream.h"

namespace stream_test {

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
