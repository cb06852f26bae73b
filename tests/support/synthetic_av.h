// A recording of streams that need no encoder: MPEG-1 video whose pictures carry real sequence,
// GOP and picture headers over filler slices, and MPEG-1 layer II audio frames of real headers
// over filler, each picture and each few frames in a PES packet with its PTS. The container
// outputs take them as they take real streams; only a decoder would see the filler. For the
// tests that cannot run ffmpeg (the Windows programs under Wine).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/block_walk.h"
#include "tests/support/pes_builder.h"
#include "tests/support/recording_builder.h"

namespace synthetic_av {

constexpr int64_t PICTURE_TICKS = 3600;  // 25 pictures a second
constexpr int64_t FRAME_TICKS = 2160;    // 1152 samples at 48 kHz
constexpr int AUDIO_FRAME_BYTES = 576;   // 192 kbit/s at 48 kHz, no padding
constexpr int FRAMES_PER_PACKET = 4;
constexpr int GOP_PICTURES = 12;

inline void PutCode(std::vector<uint8_t>* pOut, uint8_t byCode) {
    pOut->insert(pOut->end(), {0x00, 0x00, 0x01, byCode});
}

// One picture: before the first of a GOP the sequence header (352x288, 4:3, 25 pictures a
// second) and the GOP header (closed), then the picture header and a slice of filler.
inline std::vector<uint8_t> Picture(int nIndex) {
    std::vector<uint8_t> es;
    const int nInGop = nIndex % GOP_PICTURES;
    if (nInGop == 0) {
        PutCode(&es, 0xB3);
        // horizontal_size 352, vertical_size 288, aspect 1 (square), frame_rate_code 3 (25),
        // bit_rate 10000 (4 Mbit/s), marker, vbv_buffer_size 112, no matrices.
        es.insert(es.end(), {0x16, 0x01, 0x20, 0x13, 0x09, 0xC4, 0x23, 0x80});
        PutCode(&es, 0xB8);
        // time_code (drop flag, hours, minutes, marker, seconds, pictures) and closed_gop.
        const int nSeconds = nIndex / 25;
        const uint32_t uCode = (1u << 19) | (static_cast<uint32_t>(nSeconds % 60) << 6) |
                               static_cast<uint32_t>(nIndex % 25);
        const uint32_t uBits = (uCode << 7) | (1u << 6);  // 25 bits, closed_gop, broken_link 0
        es.insert(es.end(), {static_cast<uint8_t>(uBits >> 24), static_cast<uint8_t>(uBits >> 16),
                             static_cast<uint8_t>(uBits >> 8), static_cast<uint8_t>(uBits)});
    }
    PutCode(&es, 0x00);
    // temporal_reference, picture_coding_type (1 I, 2 P), vbv_delay 0xFFFF, and for a P-picture
    // full_pel_forward_vector 0 and forward_f_code 2; then extra_bit_picture 0.
    const uint32_t uType = nInGop == 0 ? 1u : 2u;
    uint32_t uHeader = (static_cast<uint32_t>(nInGop) << 22) | (uType << 19) | (0xFFFFu << 3);
    if (uType == 2) {
        uHeader |= 0x02;
    }
    es.insert(es.end(), {static_cast<uint8_t>(uHeader >> 24), static_cast<uint8_t>(uHeader >> 16),
                         static_cast<uint8_t>(uHeader >> 8), static_cast<uint8_t>(uHeader), 0x00});
    PutCode(&es, 0x01);
    es.insert(es.end(), nInGop == 0 ? 6000 : 1500, static_cast<uint8_t>(0x40 + nIndex % 32));
    return es;
}

// One layer II frame: 48 kHz, 192 kbit/s, mono, no CRC, then filler without a sync word.
inline std::vector<uint8_t> AudioFrame() {
    std::vector<uint8_t> frame(AUDIO_FRAME_BYTES, 0x55);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = 0xA4;
    frame[3] = 0xC0;
    return frame;
}

// Lays a kind's packets one after the other into 8192-byte blocks, the last one filled out with
// zeros.
inline std::vector<std::vector<uint8_t>> IntoBlocks(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t n = 0; n < bytes.size(); n += BLOCK_SIZE) {
        std::vector<uint8_t> block(BLOCK_SIZE, 0x00);
        const size_t nTake = bytes.size() - n < BLOCK_SIZE ? bytes.size() - n : BLOCK_SIZE;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(n),
                  bytes.begin() + static_cast<std::ptrdiff_t>(n + nTake), block.begin());
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// nPictures pictures and the audio of the same time, audio starting with the first picture;
// the blocks of each kind in the order of their times, as a recorder writes them.
inline RecordingBuilder Recording(int nPictures) {
    const int64_t llStart = 90000;
    std::vector<uint8_t> video;
    for (int i = 0; i < nPictures; ++i) {
        const std::vector<uint8_t> pes = pes_builder::BuildPes(
            pes_builder::Spec().Id(0xE0).Pts(llStart + i * PICTURE_TICKS), Picture(i));
        video.insert(video.end(), pes.begin(), pes.end());
    }
    std::vector<uint8_t> audio;
    const int64_t llEnd = llStart + nPictures * PICTURE_TICKS;
    for (int64_t llPts = llStart; llPts < llEnd; llPts += FRAMES_PER_PACKET * FRAME_TICKS) {
        std::vector<uint8_t> frames;
        for (int f = 0; f < FRAMES_PER_PACKET; ++f) {
            const std::vector<uint8_t> frame = AudioFrame();
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        const std::vector<uint8_t> pes =
            pes_builder::BuildPes(pes_builder::Spec().Id(0xC0).Pts(llPts), frames);
        audio.insert(audio.end(), pes.begin(), pes.end());
    }
    const std::vector<std::vector<uint8_t>> videoBlocks = IntoBlocks(video);
    const std::vector<std::vector<uint8_t>> audioBlocks = IntoBlocks(audio);
    RecordingBuilder builder;
    // Interleaved by their share of the bytes, so that each kind's blocks come in time order.
    size_t nVideo = 0;
    size_t nAudio = 0;
    while (nVideo < videoBlocks.size() || nAudio < audioBlocks.size()) {
        const bool bVideo = nAudio >= audioBlocks.size() ||
                            (nVideo < videoBlocks.size() &&
                             nVideo * audioBlocks.size() <= nAudio * videoBlocks.size());
        if (bVideo) {
            builder.Video(videoBlocks[nVideo++]);
        } else {
            builder.Audio(audioBlocks[nAudio++]);
        }
    }
    return builder;
}

}  // namespace synthetic_av
