// Decoding fuzz inputs into recordings, the engine's side of the comparison, and the seeds.
#include "tests/fuzz/fuzz_recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/block_walk.h"
#include "engine/conversion_run.h"
#include "engine/convert.h"
#include "engine/file_io.h"
#include "engine/start_code_scan.h"
#include "tests/support/program_stream_parse.h"
#include "tests/support/reference_model.h"
#include "tests/support/memory_io.h"

namespace {

// Compares the engine's conversion of a recording with the reference model's, where the recording
// grows out of a short fuzz input. A decoder expands the input into a file image and run settings.
// The check walks that image through the engine over in-memory files, holds output and counters
// against the model, then walks it again with a container output as the sink. The builder writes
// the decoder's layout in reverse, so a change to one side needs the same change in the other, or
// the seeds turn into different recordings. Both engine runs use one allocation and must follow
// each other.
constexpr size_t HEADER_SIZE = 5;
// The recording is laid out here byte by byte rather than by the recording writer: a fuzz input
// may cut it short inside its header area, which the writer never makes.
constexpr size_t NO_BLOCK_LENGTH_LIMIT = DATA_FIRST_BYTE + BLOCK_SIZE;  // one byte short of a block

// The second input byte is full: one bit for the flush, two for the background, three for the
// capacity and one each for tail and chunk. A further setting has to go elsewhere, as the writer
// thread's bit in the seed byte does.
constexpr uint8_t FLAG_FLUSH_LAST = 0x01;
constexpr int BACKGROUND_SHIFT = 1;
constexpr int CAPACITY_SHIFT = 3;
constexpr uint8_t FLAG_TAIL = 0x40;
constexpr uint8_t FLAG_SMALL_CHUNK = 0x80;
constexpr uint8_t SEED_WRITE_BEHIND = 0x80;  // a bit of the seed byte: the writer thread

// Mostly short recordings, which run fast; a quarter long enough to reach both carry limits.
int BlockCount(uint8_t by) {
    // Byte 23 gives 23 blocks, 24 gives 0 again, 192 gives 24 and 255 gives 150. From 24 up the
    // counts that can be reached are even.
    return by < 192 ? by % 24 : 24 + 2 * (by - 192);
}

// Inverse of BlockCount for 0 to 150. An odd count from 25 up has no byte of its own and goes to
// the next even one: 131 becomes 192 + 108 / 2 = 246, which decodes to 132.
uint8_t BlockCountByte(int nBlocks) {
    return static_cast<uint8_t>(nBlocks < 24 ? nBlocks : 192 + (nBlocks - 23) / 2);
}

// Small and deterministic, so that a crash input replays to the same recording.
struct XorShift {
    // Must start nonzero, since shifts and xors of zero give zero forever.
    uint32_t u;
    uint32_t Next() {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        return u;
    }
};

// Writes just the two generated backgrounds; for the others the buffer keeps the zeros the caller
// has put there.
void FillBackground(uint8_t* pby, size_t n, FuzzBackground background, uint8_t bySeed) {
    // Zeros dominate so that 00 00 01 comes up often; the ids cover both kinds and neither.
    static const uint8_t s_abAlphabet[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
                                           0xE0, 0xC0, 0xEF, 0xDF, 0xA0, 0x47};
    // The state can't become zero for any seed: the low 24 bits of the product are at most 255 *
    // 0x193 = 0x1916D, below the constant's 0x3779B9, so the xor leaves bits set.
    XorShift rng{0x9E3779B9u ^ (static_cast<uint32_t>(bySeed) * 0x01000193u)};
    switch (background) {
        case FUZZ_CODE_RICH:
            // Twelve equally likely entries, four of them 00 and two 01, give 00 00 01 with an id
            // of either kind at about one offset in 162, so a block holds dozens of codes.
            for (size_t i = 0; i < n; ++i) {
                pby[i] = s_abAlphabet[rng.Next() % sizeof s_abAlphabet];
            }
            break;
        case FUZZ_RANDOM:
            for (size_t i = 0; i < n; i += 4) {
                const uint32_t u = rng.Next();
                // The last word is cut to the bytes left, because a tail makes n any length: for n
                // = 10 the third copy takes 2 bytes.
                std::memcpy(pby + i, &u, std::min<size_t>(4, n - i));
            }
            break;
        default:
            break;  // zeros, or the raw bytes put in afterwards
    }
}

// The recording as one in-memory input file, and an output file that grows as it is written.
class MemoryFiles : public FileIo {
public:
    // The descriptors double as indexes into m_llPos, so a larger one needs a larger array there.
    static constexpr int FD_INPUT = 3;
    static constexpr int FD_OUTPUT = 4;

    // Keeps a reference to the input, which must outlive this object.
    explicit MemoryFiles(const std::vector<uint8_t>& input) : m_input(input) {}
    std::vector<uint8_t> m_output;

    int OpenRead(const char*) override { return FD_INPUT; }
    int OpenWrite(const char*, bool) override { return FD_OUTPUT; }
    int Close(int) override { return 0; }
    // Any whence other than SEEK_END and SEEK_CUR counts from the start. A target before 0 fails
    // and leaves the position alone; one past the end is accepted, and a read there gives 0 bytes.
    int64_t Seek(int fd, int64_t llOffset, int nWhence) override {
        int64_t llBase = nWhence == SEEK_END ? Size(fd) : nWhence == SEEK_CUR ? m_llPos[fd] : 0;
        if (llBase + llOffset < 0) {
            return -1;
        }
        m_llPos[fd] = llBase + llOffset;
        return m_llPos[fd];
    }
    int64_t Tell(int fd) override { return m_llPos[fd]; }
    // Moves the position by the bytes really read, so a failed read or one at the end leaves it
    // where it was.
    int Read(int fd, void* pBuf, int nSize) override {
        int n = ReadAt(fd, m_llPos[fd], pBuf, nSize);
        if (n > 0) {
            m_llPos[fd] += n;
        }
        return n;
    }
    // Reads without touching the position. Near the end it gives what is left, at or past the end
    // 0: with 100 bytes of input, 64 bytes asked for at 80 yield 20.
    int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) override {
        if (fd != FD_INPUT || llOffset < 0 || nSize < 0) {
            return -1;
        }
        int64_t llAvail = std::max<int64_t>(0, Size(fd) - llOffset);
        int n = static_cast<int>(std::min<int64_t>(nSize, llAvail));
        if (n > 0) {
            std::memcpy(pBuf, m_input.data() + llOffset, static_cast<size_t>(n));
        }
        return n;
    }
    // A refused write also sets m_bStrayWrite, so CheckFuzzCase reports it even if the engine were
    // to ignore the -1. An empty write counts as refused too.
    int Write(int fd, const void* pBuf, int nSize) override {
        // The output is only ever appended to: a write elsewhere would be a fault of its own.
        if (fd != FD_OUTPUT || nSize <= 0 || m_llPos[fd] != static_cast<int64_t>(m_output.size())) {
            m_bStrayWrite = true;
            return -1;
        }
        const auto* pby = static_cast<const uint8_t*>(pBuf);
        m_output.insert(m_output.end(), pby, pby + nSize);
        m_llPos[fd] += nSize;
        return nSize;
    }
    // Stays set once a write has been refused; read after the run has finished.
    bool m_bStrayWrite = false;

private:
    int64_t Size(int fd) const {
        return fd == FD_INPUT ? static_cast<int64_t>(m_input.size())
                              : static_cast<int64_t>(m_output.size());
    }
    const std::vector<uint8_t>& m_input;
    // One position per descriptor, indexed by its number. Reading moves the input's element and
    // writing the output's, which matters when a writer thread appends during the walk.
    int64_t m_llPos[5] = {};
};

// A template because engine and model keep their counters in types of their own; they need just
// the same field names. Adds one line for each counter that differs.
template <class A, class B>
std::string CompareCounts(const char* pszKind, const A& engine, const B& model) {
    std::string s;
    auto field = [&](const char* pszName, int64_t llEngine, int64_t llModel) {
        if (llEngine != llModel) {
            s += std::string(pszKind) + " " + pszName + ": engine " + std::to_string(llEngine) +
                 ", model " + std::to_string(llModel) + "\n";
        }
    };
    field("blocks fed", engine.llBlocksFed, model.llBlocksFed);
    field("packets written", engine.llPacketsWritten, model.llPacketsWritten);
    field("packets cut", engine.llPacketsCut, model.llPacketsCut);
    field("bytes written", engine.llBytesWritten, model.llBytesWritten);
    field("bytes left out", engine.llBytesLeftOut, model.llBytesLeftOut);
    // Checks the engine against itself: each byte of a fed block is either written or left out.
    // This holds after the run's finish, when no packet is pending any more.
    if (engine.llBlocksFed * BLOCK_SIZE != engine.llBytesWritten + engine.llBytesLeftOut) {
        s += std::string(pszKind) + ": bytes written and left out do not add up to the blocks\n";
    }
    return s;
}

// Every search variant this processor runs must find the same codes as the plain one, from
// offset 0 and from behind each code found; the output comparison holds the chosen one against
// the model.
std::string CompareFinders(const uint8_t* pbyBlock, int64_t llPosition) {
    // The list is fetched on the first call and kept for the process. Entry 0 is the plain search
    // that the others are measured against.
    static StartCodeFinderInfo s_aInfo[4];
    static const int s_nFinders = StartCodeFinders(s_aInfo, 4);
    // Searches each block for both prefixes, whatever its kind in the map, so the variants also
    // meet blocks full of the other kind's codes.
    for (uint8_t byPrefix : {VIDEO_ID_PREFIX, AUDIO_ID_PREFIX}) {
        int k = -1;
        do {
            // Starts one byte behind the last code found: with codes at 100 and 3000 the searches
            // begin at 0, 101 and 3001, which exercises unaligned starts.
            const int nPlain = s_aInfo[0].pfnFind(pbyBlock, k + 1, byPrefix);
            for (int i = 1; i < s_nFinders; ++i) {
                const int nFound = s_aInfo[i].pfnFind(pbyBlock, k + 1, byPrefix);
                if (nFound != nPlain) {
                    return std::string("start code search ") + s_aInfo[i].pszName +
                           " in the block at " + std::to_string(llPosition) + " from " +
                           std::to_string(k + 1) + ": " + std::to_string(nFound) + ", plain " +
                           std::to_string(nPlain) + "\n";
                }
            }
            // Moves on by the plain result, which the others have just matched. The loop ends when
            // nothing is found or the code sits at the last offset that can hold one, as no search
            // could start behind it.
            k = nPlain;
        } while (k >= 0 && k < LAST_START_CODE_OFFSET);
    }
    return "";
}

}  // namespace

// Convenience form with a fresh case; a caller that runs many inputs can use the other one to keep
// the recording's buffer.
FuzzCase DecodeFuzzInput(const uint8_t* pData, size_t nSize) {
    FuzzCase fuzzCase;
    DecodeFuzzInput(pData, nSize, &fuzzCase);
    return fuzzCase;
}

// Sets each field of the case anew, so nothing of the input before it remains. No input is
// rejected: an empty one decodes to zero blocks, no tail and a zeroed header area.
void DecodeFuzzInput(const uint8_t* pData, size_t nSize, FuzzCase* pCase) {
    // Gives zero past the end, so the fixed bytes and the map can be read without length checks.
    auto at = [&](size_t i) -> uint8_t { return i < nSize ? pData[i] : 0; };
    FuzzCase& fuzzCase = *pCase;
    const int nBlocks = BlockCount(at(0));
    const uint8_t byFlags = at(1);
    const auto background = static_cast<FuzzBackground>((byFlags >> BACKGROUND_SHIFT) & 3);
    const uint8_t bySeed = at(2);
    const unsigned uTailValue = (static_cast<unsigned>(at(3)) << 8) | at(4);
    fuzzCase.bFlushLast = (byFlags & FLAG_FLUSH_LAST) != 0;
    fuzzCase.nBufferCapacity = FUZZ_BUFFER_CAPACITIES[(byFlags >> CAPACITY_SHIFT) & 7];
    // The seed byte serves several settings at once. Seed 2 gives chunks of 3 blocks, and the same
    // 2 also feeds the background.
    fuzzCase.nChunkBlocks = (byFlags & FLAG_SMALL_CHUNK) != 0 ? 1 + bySeed % 7 : CHUNK_BLOCKS;
    fuzzCase.nSlots = (bySeed & SEED_WRITE_BEHIND) != 0 ? RUN_WRITE_BEHIND_SLOTS : 1;

    size_t nLength = static_cast<size_t>(DATA_FIRST_BYTE + int64_t{nBlocks} * BLOCK_SIZE);
    if ((byFlags & FLAG_TAIL) != 0) {
        // With blocks the tail is 1 to BLOCK_SIZE - 1 bytes and never completes another block.
        // Without blocks the value is the whole length; times 9 plus a remainder from the seed it
        // reaches past the 65535 that two bytes can hold, and the modulo keeps it short of a first
        // whole block.
        nLength = nBlocks > 0 ? nLength + 1 + uTailValue % (BLOCK_SIZE - 1)
                              : (uTailValue * 9u + bySeed % 9u) % NO_BLOCK_LENGTH_LIMIT;
    }
    std::vector<uint8_t>& rec = fuzzCase.recording;
    // The header area is kept at full size for now, even if nLength is shorter. Otherwise
    // nDataSize below would wrap around and the map writes could run past the buffer.
    rec.assign(std::max(nLength, static_cast<size_t>(DATA_FIRST_BYTE)), 0);

    size_t i = HEADER_SIZE;
    // One bit per block, rounded up: 42 blocks take 6 bytes. The unused bits of the last byte come
    // from the input as well.
    const size_t nMapBytes = (static_cast<size_t>(nBlocks) + 7) / 8;
    for (size_t m = 0; m < nMapBytes; ++m) {
        rec[MAP_FIRST_BYTE + m] = at(i++);
    }
    uint8_t* pbyData = rec.data() + DATA_FIRST_BYTE;
    const size_t nDataSize = rec.size() - DATA_FIRST_BYTE;
    FillBackground(pbyData, nDataSize, background, bySeed);
    if (background == FUZZ_RAW) {
        // The header and map may already have used up the input; nSize - i would then wrap around.
        if (i < nSize) {
            std::memcpy(pbyData, pData + i, std::min(nDataSize, nSize - i));
        }
    } else if (nBlocks > 0) {
        // Commands apply in input order, so a later one overwrites an earlier one where they
        // overlap. One to three bytes left at the end are ignored.
        for (; i + 4 <= nSize; i += 4) {
            // Both values are reduced, so any bytes make a valid place: [1][03][E8][E0] puts a
            // video code at 8192 + 1000 = 9192. The modulo by nBlocks is why the branch asks for
            // at least one block.
            size_t nPos = static_cast<size_t>(pData[i] % nBlocks) * BLOCK_SIZE +
                          ((static_cast<size_t>(pData[i + 1]) << 8 | pData[i + 2]) % BLOCK_SIZE);
            const uint8_t abCode[4] = {0x00, 0x00, 0x01, pData[i + 3]};
            // A code near the end of the data is cut off there, while at an inner block's end it
            // runs into the next block.
            for (size_t j = 0; j < 4 && nPos + j < nDataSize; ++j) {
                pbyData[nPos + j] = abCode[j];
            }
        }
    }
    rec.resize(nLength);  // a recording cut short in its header loses the map bytes too
}

namespace {

// The same recording through the run with a container output as its sink, a program stream or
// (by the flush flag) a transport stream: the program stream must parse strictly (markers,
// lengths, a clock that never goes back), and every byte the extractors handed over is either
// in a recovered packet or counted as left out; every access unit the streams handed on is
// written or counted before the clean start.
std::string CheckContainerRun(const FuzzCase& fuzzCase, ConvertMemory* pMemory) {
    // Takes the memory the first run used, which must be finished by now.
    const RunBuffers buffers = ConvertMemoryBuffers(pMemory);
    MemoryIo in;
    MemoryIo out;
    in.data = fuzzCase.recording;
    ConversionRun run;
    ConversionRunInit(&run, MemoryIo::FD, MemoryIo::FD, buffers, &in, &out);
    // The flush flag has no other use in this run, as the finish below flushes regardless, so it
    // can choose the format.
    const bool bTransport = fuzzCase.bFlushLast;
    const OutputFormat nFormat = bTransport ? OUTPUT_TRANSPORT_STREAM : OUTPUT_PROGRAM_STREAM;
    const ContainerOptions options{};
    // The container writes into run.out, so the run has to be initialised first and told of the
    // container before the walk.
    ContainerOutput* pContainer =
        ContainerOutputInit(OutputFormatRow(nFormat).nWriter, &run.out, nullptr, options,
                            pMemory->pbyContainer, pMemory->shape.nContainerMemory);
    if (pContainer == nullptr) {
        return "the container output could not be set up\n";
    }
    ConversionRunUseContainer(&run, pContainer);
    ConversionRunWalk(&run, RunHooks{});
    std::string diff;
    // Flushes the last packets whatever the case says: bytes held back would upset the sums below.
    if (!ConversionRunFinish(&run, true)) {
        diff += std::string("the container run reports a failed write") +
                (OutputBufferFailed(&run.out) ? " (the output buffer's)" : "") +
                (ContainerOutputFailed(pContainer) ? " (the writer's)" : "") + "\n";
    }
    // No output is a valid result, for instance of a recording without a block, and has nothing to
    // parse.
    if (!bTransport && !out.data.empty()) {
        const ParsedProgramStream ps = ParseProgramStream(out.data.data(), out.data.size());
        if (!ps.error.empty()) {
            diff += "the program stream does not parse: " + ps.error + "\n";
        }
    }
    // Transport stream packets are 188 bytes each, so any remainder means a torn one.
    if (bTransport && out.data.size() % 188 != 0) {
        diff += "the transport stream is " + std::to_string(out.data.size()) + " bytes long\n";
    }
    ContainerStats stats;
    ContainerOutputStats(pContainer, &stats);
    const PesRecoveryStats& r = stats.recovery;
    // What the extractors count as written is what they handed to the recovery, the two kinds
    // together.
    const int64_t llHanded = run.video.stats.llBytesWritten + run.audio.stats.llBytesWritten;
    if (r.llBytesIn != llHanded) {
        diff += "the recovery took " + std::to_string(r.llBytesIn) + " bytes of " +
                std::to_string(llHanded) + " handed over\n";
    }
    // Each byte taken in has to turn up in just one of four counts. A packet dropped without being
    // counted, or counted twice, breaks the sum.
    const int64_t llAccounted =
        r.llBytesOut + r.junk.llBytes + r.invalid.llBytes + r.incomplete.llBytes;
    if (r.llBytesIn != llAccounted) {
        diff += "the recovery handed on or left out " + std::to_string(llAccounted) + " of " +
                std::to_string(r.llBytesIn) + " bytes\n";
    }
    const MuxStats& m = stats.mux;
    const int64_t llUnitsIn = m.allUnitsIn[STREAM_VIDEO] + m.allUnitsIn[STREAM_AUDIO];
    const int64_t llUnitsOut =
        m.allUnitsOut[STREAM_VIDEO] + m.allUnitsOut[STREAM_AUDIO] + m.llAudioBeforeStart;
    // The sum is checked just for a multiplexer that did not fail, as a failure may leave units
    // unwritten.
    if (!m.bFailed && llUnitsIn != llUnitsOut) {
        diff += "the multiplexer took " + std::to_string(llUnitsIn) +
                " units and wrote or left "
                "out " +
                std::to_string(llUnitsOut) + "\n";
    }
    const int64_t llWritten =
        bTransport ? stats.transport.llBytesWritten : stats.program.llBytesWritten;
    if (llWritten != static_cast<int64_t>(out.data.size())) {
        diff += "the writer counts " + std::to_string(llWritten) + " bytes, the file has " +
                std::to_string(out.data.size()) + "\n";
    }
    return diff;
}

}  // namespace

// Gathers all differences in one text instead of stopping at the first, apart from a failed
// allocation, so a single crash report shows which counters went wrong along with the output.
std::string CheckFuzzCase(const FuzzCase& fuzzCase) {
    MemoryFiles files(fuzzCase.recording);
    // Exact sizes on the heap, so that the address sanitizer sees any step past their ends.
    ConvertShape shape;
    shape.nChunkBlocks = fuzzCase.nChunkBlocks;
    shape.nSlots = fuzzCase.nSlots;
    shape.nOutputCapacity = fuzzCase.nBufferCapacity;
    // CheckContainerRun picks either writer later on with this same memory, so it gets the larger
    // of the two sizes.
    shape.nContainerMemory =
        std::max(ContainerOutputMemorySize(WRITER_PROGRAM_STREAM, ContainerOptions{}),
                 ContainerOutputMemorySize(WRITER_TRANSPORT_STREAM, ContainerOptions{}));
    ConvertMemory memory;
    if (!ConvertMemoryAllocate(&memory, shape)) {
        return "the run's memory could not be had\n";
    }
    const RunBuffers buffers = ConvertMemoryBuffers(&memory);
    const int fdInput = files.OpenRead("recording");
    const int fdOutput = files.OpenWrite("output", true);
    ConversionRun run;
    ConversionRunInit(&run, fdInput, fdOutput, buffers, &files, &files);
    // Every block also goes through each search variant the processor runs, against the plain one.
    std::string diff;
    // Captures nothing and reaches the text through pContext. After the first difference it skips
    // the search, since a faulty variant would fill the report with one line per block.
    const auto compare = [](void* pContext, const ConversionRun* pRun, const uint8_t* pbyBlock,
                            bool) {
        std::string* pDiff = static_cast<std::string*>(pContext);
        if (pDiff->empty()) {
            *pDiff = CompareFinders(pbyBlock, BlockWalkPosition(&pRun->walk));
        }
    };
    ConversionRunWalk(&run, RunHooks{nullptr, compare, &diff});
    // Comes before any look at the output or the counters: it settles the last packets by the
    // flush flag and tells whether writing went well.
    if (!ConversionRunFinish(&run, fuzzCase.bFlushLast)) {
        diff += "the output buffer reports a failed write\n";
    }
    if (files.m_bStrayWrite) {
        diff += "a write went elsewhere than the end of the output\n";
    }

    const ReferenceResult model = ReferenceConvert(fuzzCase.recording, fuzzCase.bFlushLast);
    if (files.m_output != model.output) {
        size_t n = 0;
        // If one output is the start of the other, n ends at the shorter length, which tells a
        // missing end from a wrong byte.
        while (n < files.m_output.size() && n < model.output.size() &&
               files.m_output[n] == model.output[n]) {
            ++n;
        }
        diff += "outputs differ: engine " + std::to_string(files.m_output.size()) +
                " bytes, model " + std::to_string(model.output.size()) +
                " bytes, first difference at " + std::to_string(n) + "\n";
    }
    if (run.out.llFileBytes != static_cast<int64_t>(files.m_output.size())) {
        diff +=
            "the output buffer counts " + std::to_string(run.out.llFileBytes) + " bytes written\n";
    }
    diff += CompareCounts("video", run.video.stats, model.video);
    diff += CompareCounts("audio", run.audio.stats, model.audio);
    // Has to stay last, because it runs over the buffers in memory that the first run has used.
    diff += CheckContainerRun(fuzzCase, &memory);
    return diff;
}

// The count goes to its byte and back, so m_nBlocks is what the decoder will see: 131 is kept as
// 132. The map is sized from that number, and one sized from the argument could be a byte short.
FuzzInputBuilder::FuzzInputBuilder(int nBlocks, FuzzBackground background)
    : m_nBlocks(BlockCount(BlockCountByte(std::min(nBlocks, FUZZ_MAX_BLOCKS)))),
      m_byFlags(static_cast<uint8_t>(background << BACKGROUND_SHIFT)),
      m_abMap((static_cast<size_t>(m_nBlocks) + 7) / 8, 0) {}

FuzzInputBuilder& FuzzInputBuilder::FlushLast() {
    m_byFlags |= FLAG_FLUSH_LAST;
    return *this;
}

// Clears the old index first, so the last call wins. Indexes are taken mod 8.
FuzzInputBuilder& FuzzInputBuilder::BufferCapacityIndex(int nIndex) {
    m_byFlags = static_cast<uint8_t>((m_byFlags & ~(7 << CAPACITY_SHIFT)) |
                                     ((nIndex & 7) << CAPACITY_SHIFT));
    return *this;
}

FuzzInputBuilder& FuzzInputBuilder::SmallChunk() {
    m_byFlags |= FLAG_SMALL_CHUNK;
    return *this;
}

// Replaces the whole byte. Without blocks Tail keeps part of the length in it, so a Seed call
// after Tail would change the recording's length.
FuzzInputBuilder& FuzzInputBuilder::Seed(uint8_t bySeed) {
    m_bySeed = bySeed;
    return *this;
}

// Undoes the decoder's arithmetic. With blocks Tail(4000) stores 3999, to which the decoder adds
// 1. Without blocks a length of 100 is stored as 11 with seed 1, and 11 * 9 + 1 = 100.
FuzzInputBuilder& FuzzInputBuilder::Tail(int nValue) {
    m_byFlags |= FLAG_TAIL;
    if (m_nBlocks > 0) {
        m_nTail = nValue - 1;
    } else {
        m_nTail = nValue / 9;
        m_bySeed = static_cast<uint8_t>(nValue % 9);
    }
    return *this;
}

FuzzInputBuilder& FuzzInputBuilder::Video(int nBlock) {
    // The first block is the highest bit: block 10 is 0x80 >> 2 = 0x20 in byte 1. nBlock must lie
    // below m_nBlocks, as the index is not checked.
    m_abMap[static_cast<size_t>(nBlock) / 8] |= static_cast<uint8_t>(0x80 >> (nBlock % 8));
    return *this;
}

// Covers the rounded count, so with 131 asked for block 131 is marked as well.
FuzzInputBuilder& FuzzInputBuilder::AllVideo() {
    for (int n = 0; n < m_nBlocks; ++n) {
        Video(n);
    }
    return *this;
}

// Appends one command, the offset's high byte first: 3000 goes in as 0B B8. Block and offset must
// be in range, or the decoder's modulo moves the code elsewhere.
FuzzInputBuilder& FuzzInputBuilder::StartCode(int nBlock, int nOffset, uint8_t byStreamId) {
    m_abRest.push_back(static_cast<uint8_t>(nBlock));
    m_abRest.push_back(static_cast<uint8_t>(nOffset >> 8));
    m_abRest.push_back(static_cast<uint8_t>(nOffset));
    m_abRest.push_back(byStreamId);
    return *this;
}

// Shares its buffer with StartCode, so with a background other than FUZZ_RAW these bytes would be
// read as commands.
FuzzInputBuilder& FuzzInputBuilder::Raw(const std::vector<uint8_t>& bytes) {
    m_abRest.insert(m_abRest.end(), bytes.begin(), bytes.end());
    return *this;
}

// The order has to match DecodeFuzzInput: five fixed bytes, the map, then commands or raw data.
std::vector<uint8_t> FuzzInputBuilder::Bytes() const {
    std::vector<uint8_t> bytes(HEADER_SIZE + m_abMap.size() + m_abRest.size());
    bytes[0] = BlockCountByte(m_nBlocks);
    bytes[1] = m_byFlags;
    bytes[2] = m_bySeed;
    bytes[3] = static_cast<uint8_t>(m_nTail >> 8);
    bytes[4] = static_cast<uint8_t>(m_nTail);
    std::copy(m_abMap.begin(), m_abMap.end(), bytes.begin() + HEADER_SIZE);
    std::copy(m_abRest.begin(), m_abRest.end(), bytes.begin() + HEADER_SIZE + m_abMap.size());
    return bytes;
}

std::vector<FuzzSeed> MakeFuzzSeeds() {
    std::vector<FuzzSeed> seeds;
    auto add = [&](const char* pszName, const FuzzInputBuilder& builder) {
        seeds.push_back({pszName, builder.Bytes()});
    };
    add("no-block", FuzzInputBuilder(0, FUZZ_ZEROS));
    // The recording ends 100 bytes into its map.
    add("map-cut-short", FuzzInputBuilder(0, FUZZ_ZEROS).Tail(MAP_FIRST_BYTE + 100));
    add("one-byte-short-of-a-block",
        FuzzInputBuilder(0, FUZZ_ZEROS).Tail(DATA_FIRST_BYTE + BLOCK_SIZE - 1));
    // Packets of 3000, 3000 and 2192 + 100 = 2292 bytes; the third ends in the next block.
    add("three-packets-in-a-block", FuzzInputBuilder(2, FUZZ_ZEROS)
                                        .AllVideo()
                                        .StartCode(0, 0, 0xE0)
                                        .StartCode(0, 3000, 0xE0)
                                        .StartCode(0, 6000, 0xE0)
                                        .StartCode(1, 100, 0xE0));
    // The video packet takes 2192 bytes of block 0, all of block 3 and 100 of block 4. The audio
    // blocks 1 and 2 lie between, with a packet of 8182 + 20 bytes of their own.
    add("packet-over-three-blocks", FuzzInputBuilder(5, FUZZ_RANDOM)
                                        .Video(0)
                                        .Video(3)
                                        .Video(4)
                                        .StartCode(0, 6000, 0xE0)
                                        .StartCode(4, 100, 0xE1)
                                        .StartCode(1, 10, 0xC0)
                                        .StartCode(2, 20, 0xC0));
    add("first-code-late", FuzzInputBuilder(3, FUZZ_RANDOM)
                               .AllVideo()
                               .StartCode(1, 1000, 0xE0)
                               .StartCode(2, 50, 0xE0)
                               .FlushLast());
    {
        // The first audio packet is 40 * 8192 + 500 = 328180 bytes long; the next seed's is 32 *
        // 8192 + 100 = 262244, so the two lie on different sides of a limit.
        FuzzInputBuilder builder(42, FUZZ_RANDOM);
        builder.StartCode(0, 0, 0xC0).StartCode(40, 500, 0xC0).StartCode(41, 8, 0xC0);
        add("audio-cut", builder);
    }
    add("audio-join-at-capacity", FuzzInputBuilder(34, FUZZ_ZEROS)
                                      .StartCode(0, 100, 0xC0)
                                      .StartCode(32, 200, 0xC0)
                                      .StartCode(33, 300, 0xC0));
    // The same pair for video: 130 * 8192 + 10 = 1064970 bytes here and 128 * 8192 + 100 = 1048676
    // in the seed after it.
    add("video-cut", FuzzInputBuilder(131, FUZZ_RANDOM)
                         .AllVideo()
                         .StartCode(0, 0, 0xE0)
                         .StartCode(130, 10, 0xE0)
                         .FlushLast());
    add("video-join-at-capacity", FuzzInputBuilder(130, FUZZ_ZEROS)
                                      .AllVideo()
                                      .StartCode(0, 100, 0xE0)
                                      .StartCode(128, 200, 0xE0)
                                      .StartCode(129, 9, 0xE0)
                                      .BufferCapacityIndex(0));
    // Offset 8188 is the last with room for four bytes. The code at 8189 of block 1 has its id in
    // block 2, so no single block holds it.
    add("last-offset-and-straddle", FuzzInputBuilder(3, FUZZ_ZEROS)
                                        .AllVideo()
                                        .StartCode(0, 8188, 0xE0)
                                        .StartCode(1, 8189, 0xE0)
                                        .StartCode(2, 8000, 0xE0)
                                        .FlushLast());
    // Each of the first two blocks has a code of the other kind ahead of its own, which has to
    // pass as plain data.
    add("codes-of-the-other-kind", FuzzInputBuilder(4, FUZZ_ZEROS)
                                       .Video(0)
                                       .Video(2)
                                       .StartCode(0, 10, 0xC0)
                                       .StartCode(0, 20, 0xE0)
                                       .StartCode(1, 30, 0xE0)
                                       .StartCode(1, 40, 0xC0)
                                       .StartCode(2, 50, 0xE0)
                                       .StartCode(3, 60, 0xDF)
                                       .FlushLast());
    // The first packet ends just at a block's start, so it takes nothing from block 2: 4192 + 8192
    // = 12384 bytes. A 9-byte packet follows.
    add("carry-ends-at-offset-0", FuzzInputBuilder(3, FUZZ_RANDOM)
                                      .AllVideo()
                                      .StartCode(0, 4000, 0xE0)
                                      .StartCode(2, 0, 0xE0)
                                      .StartCode(2, 9, 0xE0));
    // Index 1 is a capacity of a single byte, so each write is larger than the buffer or fills it.
    add("dense-small-buffer", FuzzInputBuilder(20, FUZZ_CODE_RICH)
                                  .Video(1)
                                  .Video(2)
                                  .Video(7)
                                  .Video(11)
                                  .Seed(7)
                                  .BufferCapacityIndex(1)
                                  .Tail(4000));
    add("dense-flush-last", FuzzInputBuilder(12, FUZZ_CODE_RICH)
                                .Video(0)
                                .Video(5)
                                .Seed(99)
                                .BufferCapacityIndex(6)
                                .FlushLast());
    {
        std::vector<uint8_t> raw(3 * BLOCK_SIZE, 0x55);
        // Puts 17 codes at 0, 1500, up to 24000, audio and video in turn, so each block has both
        // kinds whatever the map says.
        for (size_t k = 0; k + 4 <= raw.size(); k += 1500) {
            raw[k] = 0x00;
            raw[k + 1] = 0x00;
            raw[k + 2] = 0x01;
            raw[k + 3] = static_cast<uint8_t>((k / 1500) % 2 ? 0xE0 : 0xC0);
        }
        add("raw-bytes", FuzzInputBuilder(3, FUZZ_RAW).Video(1).Raw(raw).BufferCapacityIndex(3));
    }
    // Packets that run over the end of a read chunk: chunks of 3 blocks (seed 2), and the full
    // chunk with a video packet over blocks 62 to 65 and an audio one from block 63 to 66.
    add("small-chunks", FuzzInputBuilder(11, FUZZ_CODE_RICH)
                            .Video(0)
                            .Video(2)
                            .Video(3)
                            .Video(7)
                            .Seed(2)
                            .SmallChunk()
                            .Tail(100));
    {
        FuzzInputBuilder builder(70, FUZZ_RANDOM);
        for (int n = 0; n < 70; ++n) {
            if (n != 63 && n != 66) {
                builder.Video(n);
            }
        }
        // The video packet has 3192 + 8192 + 300 = 11684 bytes, the audio packet 8182 + 20 = 8202,
        // and both are open at the same time.
        builder.StartCode(62, 5000, 0xE0).StartCode(65, 300, 0xE0).StartCode(63, 10, 0xC0);
        add("over-the-chunk-end", builder.StartCode(66, 20, 0xC0).BufferCapacityIndex(5));
    }
    return seeds;
}
