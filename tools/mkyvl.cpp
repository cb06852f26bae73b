// mkyvl: makes sample recordings, from an MPEG program or transport stream or from a seeded
// random source, and lists the PES packets of a file.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/help_formatter.h"
#include "engine/block_walk.h"
#include "tools/partial_output.h"
#include "tools/program_stream.h"
#include "tools/recording_writer.h"
#include "tools/transport_stream.h"
#include "yvl_version.h"

namespace {

// Exit status of a command line that cannot be run as given, as with yvlconv.
constexpr int EXIT_USAGE = 2;

// Parses the command line and runs one of three jobs, whose return value becomes the exit code.
// When a source file is used, a reader yields packets, BlockCutter gathers their bytes into one
// open video block and one open audio block, and RecordingWriter takes each block as it fills.
// Finish must pad out the partial blocks before the writer is closed. The synthetic job has no
// cutter and gives the writer ready-made blocks, and listing uses no writer. A recording whose
// writing fails is removed.
constexpr int64_t MAX_RECORDING_BYTES = DATA_FIRST_BYTE + MAX_RECORDING_BLOCKS * BLOCK_SIZE;

void Fail(const std::string& subject, const std::string& message) {
    std::fprintf(stderr, "mkyvl: %s: %s\n", subject.c_str(), message.c_str());
}

// Cuts each kind's stream into blocks and hands a block to the writer as soon as it is full, so
// that blocks follow one another in the order in which their data arrives.
class BlockCutter {
public:
    // The writer is borrowed and must outlive the cutter. Reserving once is enough, as the clear
    // in Emit keeps the capacity.
    explicit BlockCutter(RecordingWriter* pWriter) : m_pWriter(pWriter) {
        for (Stream& s : m_aStreams) {
            s.abBlock.reserve(BLOCK_SIZE);
        }
    }

    // Packet boundaries have no bearing on block boundaries: with 5000 bytes already held, a
    // 10000-byte packet gives 3192 to complete that block, and the other 6808 start the next.
    // False means the writer refused a block; the rest of the packet is then dropped.
    bool Add(bool bVideo, const uint8_t* pby, size_t n) {
        Stream& s = m_aStreams[bVideo ? 0 : 1];
        while (n > 0) {
            // Only the first byte of a block takes a number, for Finish to compare. If video opens
            // block 0, audio block 1 and video its next block 2, the audio remainder goes out
            // first.
            if (s.abBlock.empty()) {
                s.llFirstByteSeq = m_llSeq++;
            }
            size_t nTake = std::min(n, static_cast<size_t>(BLOCK_SIZE) - s.abBlock.size());
            s.abBlock.insert(s.abBlock.end(), pby, pby + nTake);
            pby += nTake;
            n -= nTake;
            if (s.abBlock.size() == static_cast<size_t>(BLOCK_SIZE) && !Emit(bVideo)) {
                return false;
            }
        }
        return true;
    }

    // The partial blocks, zero-padded, in the order in which their first bytes arrived.
    bool Finish() {
        // A kind with nothing pending may still carry an old number; the check for an empty block
        // makes that harmless.
        bool bVideoFirst = m_aStreams[0].llFirstByteSeq < m_aStreams[1].llFirstByteSeq;
        for (bool bVideo : {bVideoFirst, !bVideoFirst}) {
            Stream& s = m_aStreams[bVideo ? 0 : 1];
            if (!s.abBlock.empty()) {
                s.abBlock.resize(BLOCK_SIZE, 0);
                if (!Emit(bVideo)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The recording's size once the partial blocks are out.
    int64_t ProjectedBytes() const {
        // A partial block counts as a whole one because Finish will pad it: three written blocks
        // and one begun give 524288 + 4 * 8192 = 557056 bytes.
        int64_t llBlocks = m_pWriter->Blocks();
        for (const Stream& s : m_aStreams) {
            llBlocks += s.abBlock.empty() ? 0 : 1;
        }
        return DATA_FIRST_BYTE + llBlocks * BLOCK_SIZE;
    }

    int64_t Blocks(bool bVideo) const { return m_aStreams[bVideo ? 0 : 1].llBlocks; }

private:
    struct Stream {
        std::vector<uint8_t> abBlock;
        int64_t llFirstByteSeq = 0;
        int64_t llBlocks = 0;
    };

    // The buffer is emptied whether or not the write succeeds, so a failure loses the block;
    // callers pass the false on and stop. Only accepted blocks are counted.
    bool Emit(bool bVideo) {
        Stream& s = m_aStreams[bVideo ? 0 : 1];
        bool bOk = m_pWriter->AddBlock(s.abBlock.data(), bVideo);
        s.abBlock.clear();
        s.llBlocks += bOk;
        return bOk;
    }

    RecordingWriter* m_pWriter;
    Stream m_aStreams[2];  // video, audio
    int64_t m_llSeq = 0;
};

// AddBlock gives the same false for a full map as for a failed write. A block count at the limit
// is taken to mean the former; otherwise errno supplies the reason, so call this before anything
// else can change it.
std::string WriterFailure(const RecordingWriter& writer) {
    if (writer.Blocks() >= MAX_RECORDING_BLOCKS) {
        return "the recording would exceed " + std::to_string(MAX_RECORDING_BLOCKS) +
               " blocks, all that its block-kind map can describe";
    }
    return std::string("cannot write the recording: ") + std::strerror(errno);
}

void PrintSummary(const std::string& out, const BlockCutter& cutter, int64_t llVideoPackets,
                  int64_t llAudioPackets) {
    std::printf("%s: %" PRId64 " blocks (%" PRId64 " video, %" PRId64 " audio), %" PRId64
                " video and %" PRId64 " audio packets, %" PRId64 " bytes\n",
                out.c_str(), cutter.Blocks(true) + cutter.Blocks(false), cutter.Blocks(true),
                cutter.Blocks(false), llVideoPackets, llAudioPackets, cutter.ProjectedBytes());
}

// Reader: ProgramStreamReader or TransportStreamReader.
template <class Reader>
int MakeFromStream(const std::string& in, const std::string& out, int64_t llMinSize, bool bQuiet) {
    // Creating the recording would empty the source before a byte of it was read.
    std::error_code ec;
    if (std::filesystem::equivalent(in, out, ec)) {
        Fail(out, "is the program stream itself");
        return 1;
    }
    Reader reader;
    if (!reader.Open(in)) {
        Fail(in, std::string("cannot open: ") + std::strerror(errno));
        return 1;
    }
    PartialOutput output;
    RecordingWriter writer;
    if (!output.Begin(out) || !writer.Open(output.WritePath().c_str())) {
        Fail(out, std::string("cannot create: ") + std::strerror(errno));
        return 1;
    }
    BlockCutter cutter(&writer);
    int64_t llPackets[2] = {0, 0};
    PesPacket packet;
    bool bWriteFailed = false;
    bool bFirstPass = true;
    // Whole passes over the source until the recording is large enough; the size is checked
    // after every packet so the last pass stops as soon as it is.
    while (!bWriteFailed && (bFirstPass || cutter.ProjectedBytes() < llMinSize)) {
        if (!bFirstPass && !reader.Rewind()) {
            Fail(in, "cannot read it again");
            return 1;
        }
        while (reader.Next(&packet)) {
            if (packet.kind == PesKind::Other) {
                continue;  // padding, private streams and the like have no place in a recording
            }
            bool bVideo = packet.kind == PesKind::Video;
            if (!cutter.Add(bVideo, packet.abData.data(), packet.abData.size())) {
                bWriteFailed = true;
                break;
            }
            ++llPackets[bVideo ? 0 : 1];
            if (!bFirstPass && cutter.ProjectedBytes() >= llMinSize) {
                break;
            }
        }
        if (reader.ReadFailed()) {
            Fail(in, "read error");
            return 1;
        }
        if (bFirstPass) {
            if (llPackets[0] + llPackets[1] == 0) {
                Fail(in, "no video or audio PES packet found; not an MPEG program stream?");
                return 1;
            }
            if (reader.TruncatedAt() >= 0) {
                std::fprintf(stderr,
                             "mkyvl: %s: warning: the packet at offset %" PRId64
                             " is cut short by the end of the file and left out\n",
                             in.c_str(), reader.TruncatedAt());
            }
            if (reader.SkippedBytes() > 0) {
                std::fprintf(stderr,
                             "mkyvl: %s: warning: %" PRId64
                             " bytes outside any header or packet were skipped\n",
                             in.c_str(), reader.SkippedBytes());
            }
        }
        bFirstPass = false;
    }
    if (bWriteFailed || !cutter.Finish() || !writer.Close()) {
        Fail(out, WriterFailure(writer));
        return 1;
    }
    if (!output.Commit()) {
        Fail(out, std::string("cannot replace it: ") + std::strerror(errno));
        return 1;
    }
    if (!bQuiet) {
        PrintSummary(out, cutter, llPackets[0], llPackets[1]);
    }
    return 0;
}

// Blocks of random bytes with start codes planted where the extractor's edge cases lie: at
// the first and last offsets, straddling the end, of the other kind, after runs of zeros; and
// stretches without any code of their kind, long enough to reach both carry capacities.
class SyntheticSource {
public:
    explicit SyntheticSource(uint64_t seed) : m_rng(seed) {}

    // Fills BLOCK_SIZE bytes at pby and sets *pbVideo. All choices draw on one generator, so
    // adding or removing a draw changes what follows for the same seed.
    void NextBlock(uint8_t* pby, bool* pbVideo) {
        if (m_nQuietLeft == 0 && Below(48)) {
            // A stretch lasts for 20 to 169 counted blocks of one kind.
            m_nQuietLeft = 20 + static_cast<int>(Below(150));
            m_bQuietVideo = Below(2) == 0;
        }
        bool bQuiet = false;
        // During a stretch about three blocks in four continue it and use it up; the others pick
        // their kind freely and leave the count alone.
        if (m_nQuietLeft > 0 && Below(4) != 0) {
            // Mostly the quiet kind, with blocks of the other kind in between.
            *pbVideo = m_bQuietVideo;
            bQuiet = true;
            --m_nQuietLeft;
        } else {
            *pbVideo = Below(2) == 0;
            // A freely picked block may turn out to be of the quiet kind. It must then be scrubbed
            // too, or its codes would interrupt the stretch.
            bQuiet = m_nQuietLeft > 0 && *pbVideo == m_bQuietVideo;
        }
        for (int i = 0; i < BLOCK_SIZE; i += 8) {
            uint64_t v = m_rng();
            std::memcpy(pby + i, &v, 8);
        }
        // Combined with Id(), which is 0 to 31, these give 0xE0-0xFF for video and 0xC0-0xDF for
        // audio.
        const uint8_t byOwn = *pbVideo ? 0xE0 : 0xC0;
        const uint8_t byOther = *pbVideo ? 0xC0 : 0xE0;
        if (Below(6) == 0) {
            // The margin of 64 leaves room for the longest run, 60 zeros: from the last possible
            // start, 8127, it ends at 8186.
            int nAt = static_cast<int>(Below(BLOCK_SIZE - 64));
            std::memset(pby + nAt, 0, 1 + Below(60));
        }
        if (Below(3) == 0) {
            Plant(pby, static_cast<int>(Below(BLOCK_SIZE - 4)), 0x00);  // 00 00 00 01 ..
        }
        // Zero to two codes of the other kind. Quiet blocks keep them, as Scrub looks for the
        // block's own kind.
        for (int n = static_cast<int>(Below(3)); n > 0; --n) {
            Plant(pby, static_cast<int>(Below(BLOCK_SIZE - 3)), byOther | Id());
        }
        if (Below(8) == 0) {
            // 00 00 01 in the last three bytes: a code that straddles into the next block.
            pby[BLOCK_SIZE - 3] = 0x00;
            pby[BLOCK_SIZE - 2] = 0x00;
            pby[BLOCK_SIZE - 1] = 0x01;
        }
        if (Below(16) == 0) {
            pby[0] = byOwn | Id();  // completes a straddling prefix, if the last block had one
        }
        // This has to follow the random fill and the planting above, since either can form a code
        // of the block's own kind by chance. Returning here leaves out the deliberate ones below.
        if (bQuiet) {
            Scrub(pby, byOwn);
            return;
        }
        // Zero to five codes of the block's own kind. Positions may overlap, and then the later
        // code overwrites the earlier.
        int nCodes = static_cast<int>(Below(6));
        for (int n = 0; n < nCodes; ++n) {
            int nAt;
            switch (Below(6)) {
                case 0:
                    nAt = 0;
                    break;
                case 1:
                    nAt = BLOCK_SIZE - 4;
                    break;
                default:
                    nAt = static_cast<int>(Below(BLOCK_SIZE - 3));
                    break;
            }
            Plant(pby, nAt, byOwn | Id());
        }
    }

private:
    uint64_t Below(uint64_t n) { return m_rng() % n; }
    uint8_t Id() { return static_cast<uint8_t>(Below(32)); }

    // Writes four bytes without a bounds check, so nAt may be at most BLOCK_SIZE - 4.
    // Below(BLOCK_SIZE - 3) ends exactly there, at 8188.
    static void Plant(uint8_t* pby, int nAt, uint8_t byId) {
        pby[nAt] = 0x00;
        pby[nAt + 1] = 0x00;
        pby[nAt + 2] = 0x01;
        pby[nAt + 3] = byId;
    }

    // Breaks every start code of the kind, the straddling prefix at the end included.
    static void Scrub(uint8_t* pby, uint8_t byPrefix) {
        for (int k = 0; k + 3 < BLOCK_SIZE; ++k) {
            // Turning 01 into 02 breaks a code and cannot form a new one. In an audio block 00 00
            // 01 C5 becomes 00 00 02 C5, while 00 00 01 E3 stays, as its top three bits are those
            // of video.
            if (pby[k] == 0 && pby[k + 1] == 0 && pby[k + 2] == 1 &&
                (pby[k + 3] & 0xE0) == byPrefix) {
                pby[k + 2] = 0x02;
            }
        }
    }

    std::mt19937_64
        m_rng;  // fully specified by the standard, so a seed gives the same file anywhere
    int m_nQuietLeft = 0;
    bool m_bQuietVideo = false;
};

int MakeSynthetic(int64_t llBlocks, uint64_t seed, int nTail, const std::string& out, bool bQuiet) {
    PartialOutput output;
    RecordingWriter writer;
    if (!output.Begin(out) || !writer.Open(output.WritePath().c_str())) {
        Fail(out, std::string("cannot create: ") + std::strerror(errno));
        return 1;
    }
    SyntheticSource source(seed);
    std::vector<uint8_t> abBlock(BLOCK_SIZE);
    int64_t llVideo = 0;
    for (int64_t i = 0; i < llBlocks; ++i) {
        bool bVideo;
        source.NextBlock(abBlock.data(), &bVideo);
        if (!writer.AddBlock(abBlock.data(), bVideo)) {
            Fail(out, WriterFailure(writer));
            return 1;
        }
        llVideo += bVideo;
    }
    bool bOk = true;
    if (nTail > 0) {
        std::vector<uint8_t> abTail(abBlock.begin(), abBlock.begin() + nTail);
        bOk = writer.AddTail(abTail.data(), abTail.size());
    }
    if (!writer.Close() || !bOk) {
        Fail(out, WriterFailure(writer));
        return 1;
    }
    if (!output.Commit()) {
        Fail(out, std::string("cannot replace it: ") + std::strerror(errno));
        return 1;
    }
    if (!bQuiet) {
        std::printf("%s: %" PRId64 " blocks (%" PRId64 " video, %" PRId64 " audio), %" PRId64
                    " bytes\n",
                    out.c_str(), llBlocks, llVideo, llBlocks - llVideo,
                    DATA_FIRST_BYTE + llBlocks * BLOCK_SIZE + nTail);
    }
    return 0;
}

// Reads with the program stream reader whatever the file is; the transport stream test belongs to
// --from. Open and read errors return 1, while a cut packet or stray bytes are just reported and
// leave the result at 0.
int ListPackets(const std::string& in) {
    ProgramStreamReader reader;
    if (!reader.Open(in)) {
        Fail(in, std::string("cannot open: ") + std::strerror(errno));
        return 1;
    }
    PesPacket packet;
    while (reader.Next(&packet)) {
        // The size covers the whole packet, so a 2048-byte video packet at the start of the file
        // prints as video e0 0 2048 and its checksum.
        std::printf("%s %02x %" PRId64 " %zu %08" PRIx32 "\n", PesKindName(packet.kind),
                    packet.byStreamId, packet.llOffset, packet.abData.size(),
                    Crc32(packet.abData.data(), packet.abData.size()));
    }
    if (reader.ReadFailed()) {
        Fail(in, "read error");
        return 1;
    }
    if (reader.TruncatedAt() >= 0) {
        std::fprintf(stderr, "mkyvl: %s: the packet at offset %" PRId64 " is cut short\n",
                     in.c_str(), reader.TruncatedAt());
    }
    if (reader.SkippedBytes() > 0) {
        std::fprintf(stderr, "mkyvl: %s: %" PRId64 " bytes outside any header or packet\n",
                     in.c_str(), reader.SkippedBytes());
    }
    return 0;
}

// The usage of --help names the three modes, one a line, in place of CLI11's single line, and
// each value is named as the usage names it.
class ModesFormatter : public CHelpFormatter {
public:
    ModesFormatter()
        : CHelpFormatter(
              "Usage: mkyvl --from PROGRAM.mpg [--min-size BYTES] [-q] OUT.yvl\n"
              "   or: mkyvl --synthetic BLOCKS [--seed S] [--tail BYTES] [-q] OUT.yvl\n"
              "   or: mkyvl --list FILE\n") {}

protected:
    std::string ValueName(const CLI::Option* pOption) const override {
        static const char* const s_aapszNames[][2] = {
            {"--from", "PROGRAM.mpg"}, {"--synthetic", "BLOCKS"}, {"--list", "FILE"},
            {"--seed", "S"},           {"--tail", "BYTES"},       {"--min-size", "BYTES"}};
        for (const auto& apszName : s_aapszNames) {
            if (pOption->get_name() == apszName[0]) {
                return apszName[1];
            }
        }
        return CHelpFormatter::ValueName(pOption);
    }
};

// Whether all that went to standard output got there: a full disk or a closed pipe shows
// only once the buffer is written out.
bool StdoutWritten() {
    const bool bWritten = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int nErrno = errno;
    // A standard output closed before the start had nothing written to it.
    if (std::fclose(stdout) != 0 && errno != EBADF && bWritten) {
        Fail("standard output", std::strerror(errno));
        return false;
    }
    if (!bWritten) {
        Fail("standard output", std::strerror(nErrno));
    }
    return bWritten;
}

int MakeOrList(int argc, char** argv) {
    CLI::App app{
        "Makes sample recordings (.yvl) from an MPEG program stream or from a seeded random "
        "source, and lists the PES packets of a file.",
        "mkyvl"};
    app.set_version_flag("--version", "mkyvl " YVL_VERSION);
    app.formatter(std::make_shared<ModesFormatter>());
    std::string from;
    std::string list;
    int64_t llSynthetic = -1;
    uint64_t seed = 1;
    int nTail = 0;
    int64_t llMinSize = 0;
    bool bQuiet = false;
    std::string out;

    auto* pFrom = app.add_option("--from", from,
                                 "MPEG program stream (or transport stream, told by its "
                                 "188- or 192-byte packets) whose video and audio PES packets fill "
                                 "the recording");
    auto* pSynthetic = app.add_option("--synthetic", llSynthetic, "number of random blocks to make")
                           ->check(CLI::Range(int64_t{0}, MAX_RECORDING_BLOCKS));
    auto* pList = app.add_option("--list", list,
                                 "print the PES packets of a program stream or a packet stream, "
                                 "one a line: kind, stream id, offset, size, CRC-32");
    auto* pSeed = app.add_option("--seed", seed, "seed of the random source (default 1)");
    auto* pTail = app.add_option("--tail", nTail, "bytes of a partial block at the end (0-8191)")
                      ->check(CLI::Range(0, BLOCK_SIZE - 1));
    auto* pMinSize =
        app.add_option("--min-size", llMinSize,
                       "repeat the program stream's packets until the recording "
                       "has at least this many bytes (suffixes k, M, G: powers of 1024)")
            ->transform(CLI::AsSizeValue(false));
    app.add_flag("-q,--quiet", bQuiet, "print nothing on success");
    auto* pOut = app.add_option("OUT", out, "recording to write");

    pFrom->excludes(pSynthetic)->excludes(pList);
    pSynthetic->excludes(pList);
    pSeed->needs(pSynthetic);
    pTail->needs(pSynthetic);
    pMinSize->needs(pFrom);
    pList->excludes(pOut);

    try {
        app.parse(argc, argv);
        if (pList->count() == 0 && pFrom->count() == 0 && pSynthetic->count() == 0) {
            throw CLI::RequiredError("one of --from, --synthetic and --list");
        }
        if (pList->count() == 0 && out.empty()) {
            throw CLI::RequiredError("OUT");
        }
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with status 0.
        return app.exit(e) == 0 ? 0 : EXIT_USAGE;
    }

    if (pList->count() > 0) {
        return ListPackets(list);
    }
    if (pFrom->count() > 0) {
        if (llMinSize > MAX_RECORDING_BYTES) {
            Fail(out, "--min-size is larger than the largest recording, " +
                          std::to_string(MAX_RECORDING_BYTES) + " bytes");
            return EXIT_USAGE;
        }
        if (LooksLikeTransportStream(from)) {
            return MakeFromStream<TransportStreamReader>(from, out, llMinSize, bQuiet);
        }
        return MakeFromStream<ProgramStreamReader>(from, out, llMinSize, bQuiet);
    }
    return MakeSynthetic(llSynthetic, seed, nTail, out, bQuiet);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file-size limit then fails a write with EFBIG, which is reported, instead of ending the
    // program before it can remove its temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const int nExit = MakeOrList(argc, argv);
    if (!StdoutWritten()) {
        return nExit == 0 ? 1 : nExit;
    }
    return nExit;
}
