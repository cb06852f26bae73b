// The remux through libavformat: a read-only AVIOContext over the descriptor, the "mpeg"
// demuxer, and the "mpegts" or "matroska" muxer fed the demuxed packets unchanged. The libraries
// are loaded on the first remux, not with the program: they bring about a hundred more with them,
// which would make every conversion start later and take several times the memory.
#include "cli/container_remux.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
}

#include "engine/file_io.h"

namespace {

// Every function of the libraries that the remux calls.
#define YVL_AV_FUNCTIONS(X)           \
    X(av_dict_free)                   \
    X(av_dict_set)                    \
    X(av_find_input_format)           \
    X(av_free)                        \
    X(av_freep)                       \
    X(av_interleaved_write_frame)     \
    X(av_log_set_level)               \
    X(av_malloc)                      \
    X(av_packet_alloc)                \
    X(av_packet_free)                 \
    X(av_packet_rescale_ts)           \
    X(av_packet_unref)                \
    X(av_read_frame)                  \
    X(av_rescale_q)                   \
    X(av_strerror)                    \
    X(av_write_trailer)               \
    X(avcodec_parameters_copy)        \
    X(avformat_alloc_context)         \
    X(avformat_alloc_output_context2) \
    X(avformat_close_input)           \
    X(avformat_find_stream_info)      \
    X(avformat_free_context)          \
    X(avformat_new_stream)            \
    X(avformat_open_input)            \
    X(avformat_write_header)          \
    X(avio_alloc_context)             \
    X(avio_closep)                    \
    X(avio_context_free)              \
    X(avio_flush)                     \
    X(avio_open2)                     \
    X(avio_seek)                      \
    X(avio_size)

struct LibAv {
#define YVL_AV_POINTER(name) decltype(&::name) name;
    YVL_AV_FUNCTIONS(YVL_AV_POINTER)
#undef YVL_AV_POINTER
};

// The sonames of the versions whose headers the build used.
const char* const LIBRARIES[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

LibAv g_av;
std::mutex g_loadLock;
std::atomic<bool> g_bLoaded{false};
std::string g_loadError;                     // why the load failed, once it has
std::atomic<int> g_nLogLevel{AV_LOG_QUIET};  // set before the load, applied by it

// Loads the libraries once; they stay for the life of the process. False with the reason.
bool LoadLibAv(std::string* pReason) {
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (g_bLoaded.load()) {
        return true;
    }
    if (g_loadError.empty()) {
        void* ahLibrary[sizeof LIBRARIES / sizeof LIBRARIES[0]] = {};
        for (size_t n = 0; n < sizeof LIBRARIES / sizeof LIBRARIES[0] && g_loadError.empty(); ++n) {
            ahLibrary[n] = dlopen(LIBRARIES[n], RTLD_NOW | RTLD_LOCAL);
            if (ahLibrary[n] == nullptr) {
                const char* pszError = dlerror();
                g_loadError = pszError != nullptr ? pszError : LIBRARIES[n];
            }
        }
        const auto find = [&](const char* pszName) -> void* {
            for (void* hLibrary : ahLibrary) {
                void* p = hLibrary != nullptr ? dlsym(hLibrary, pszName) : nullptr;
                if (p != nullptr) {
                    return p;
                }
            }
            return nullptr;
        };
#define YVL_AV_LOAD(name)                                                        \
    if (g_loadError.empty()) {                                                   \
        g_av.name = reinterpret_cast<decltype(g_av.name)>(find(#name));          \
        if (g_av.name == nullptr) {                                              \
            g_loadError = std::string(#name) + " is missing from the libraries"; \
        }                                                                        \
    }
        YVL_AV_FUNCTIONS(YVL_AV_LOAD)
#undef YVL_AV_LOAD
    }
    if (!g_loadError.empty()) {
        *pReason = g_loadError;
        return false;
    }
    g_av.av_log_set_level(g_nLogLevel.load());
    g_bLoaded.store(true);
    return true;
}

constexpr int READ_BUFFER_SIZE = 0x10000;
// The program stream may open with seconds of one kind before the other begins: read up to
// this far for the streams before the output's header is written.
constexpr int64_t PROBE_BYTES = 0x2000000;
constexpr char PROBE_SIZE[] = "33554432";        // PROBE_BYTES
constexpr char ANALYZE_DURATION[] = "15000000";  // microseconds
// The demuxer searches garbage for a start code without end: while the streams are looked
// for, the reader gives up after this many bytes.
constexpr int64_t PROBE_READ_LIMIT = 2 * PROBE_BYTES;

std::string AvError(int nError) {
    char sz[AV_ERROR_MAX_STRING_SIZE] = {};
    if (g_av.av_strerror(nError, sz, sizeof sz) < 0) {
        return "error " + std::to_string(nError);
    }
    return sz;
}

struct Reader {
    int fd;
    int64_t llRead;
    int64_t llLimit;  // -1: none
};

int ReadDescriptor(void* pOpaque, uint8_t* pBuf, int nSize) {
    auto* pReader = static_cast<Reader*>(pOpaque);
    if (pReader->llLimit >= 0 && pReader->llRead >= pReader->llLimit) {
        return AVERROR_INVALIDDATA;
    }
    for (;;) {
        const ssize_t n = read(pReader->fd, pBuf, static_cast<size_t>(nSize));
        if (n > 0) {
            pReader->llRead += n;
            return static_cast<int>(n);
        }
        if (n == 0) {
            return AVERROR_EOF;
        }
        if (!FileIoShouldRetry(errno)) {
            // Interrupted for a stop: the stop test says so next.
            return errno == EINTR ? AVERROR_EXIT : AVERROR(errno);
        }
    }
}

struct StopTest {
    bool (*pfnStop)(void*);
    void* pContext;
};

int AskStop(void* pOpaque) {
    const auto* pTest = static_cast<const StopTest*>(pOpaque);
    return pTest->pfnStop != nullptr && pTest->pfnStop(pTest->pContext) ? 1 : 0;
}

// Everything one remux holds, released in one place whichever way it ends.
struct Remux {
    Reader reader{-1, 0, PROBE_READ_LIMIT};
    AVIOContext* pReader = nullptr;
    AVFormatContext* pIn = nullptr;
    AVFormatContext* pOut = nullptr;
    AVPacket* pPacket = nullptr;

    ~Remux() {
        if (!g_bLoaded.load()) {
            CloseInput();
            return;
        }
        g_av.av_packet_free(&pPacket);
        if (pOut != nullptr) {
            if (pOut->pb != nullptr && (pOut->oformat->flags & AVFMT_NOFILE) == 0) {
                g_av.avio_closep(&pOut->pb);
            }
            g_av.avformat_free_context(pOut);
        }
        g_av.avformat_close_input(&pIn);  // frees the context; the custom reader stays ours
        if (pReader != nullptr) {
            g_av.av_freep(&pReader->buffer);
            g_av.avio_context_free(&pReader);
        }
        CloseInput();
    }
    void CloseInput() {
        if (reader.fd >= 0) {
            close(reader.fd);
            reader.fd = -1;
        }
    }
};

RemuxResult Failure(const std::string& message) {
    RemuxResult result{};
    result.message = message;
    return result;
}

// libavformat gives a system error as its negative errno.
RemuxResult OutputFailure(const std::string& message, int nError) {
    RemuxResult result = Failure(message);
    result.nOutputErrno = nError < 0 && nError > -4096 ? -nError : 0;
    return result;
}

// The output's time line. A recording whose timestamps start again (a new take, a recorder that
// reset its clock) has them jump back, which the containers refuse. From a stream's first packet
// that goes back, that stream's timestamps move to just past the latest end of a packet written
// so far; a stream that jumps back to about the same time as the last jump (within
// SAME_JUMP_TICKS) moves by that jump's amount where that takes it forward, so that sound and
// picture stay together.
// Forward jumps stay as they are. Kept in 90 kHz ticks, the program stream's own clock.
class CRemuxTimeline {
public:
    static constexpr int64_t SAME_JUMP_TICKS = 10 * 90000;

    explicit CRemuxTimeline(size_t nStreams) : m_streams(nStreams) {}

    // pPacket's timestamps are in tb, its stream's time base.
    void Place(AVPacket* pPacket, size_t nStream, AVRational tb) {
        Stream& s = m_streams[nStream];
        if (pPacket->dts != AV_NOPTS_VALUE) {
            const int64_t llDts = g_av.av_rescale_q(pPacket->dts, tb, TICKS);
            if (s.bSeen && llDts + s.llOffset < s.llLastDts) {
                s.llOffset = OffsetForJump(s, llDts);
            }
            const int64_t llDuration =
                std::max<int64_t>(g_av.av_rescale_q(pPacket->duration, tb, TICKS), 1);
            s.bSeen = true;
            s.llLastDts = llDts + s.llOffset;
            m_llEnd = std::max(m_llEnd, s.llLastDts + llDuration);
        }
        if (s.llOffset != 0) {
            const int64_t llMove = g_av.av_rescale_q(s.llOffset, TICKS, tb);
            if (pPacket->dts != AV_NOPTS_VALUE) {
                pPacket->dts += llMove;
            }
            if (pPacket->pts != AV_NOPTS_VALUE) {
                pPacket->pts += llMove;
            }
        }
    }
    // Times the timestamps started again.
    int64_t Jumps() const { return m_llJumps; }

private:
    static constexpr AVRational TICKS = {1, 90000};

    struct Stream {
        bool bSeen = false;
        int64_t llLastDts = 0;  // as written, in ticks
        int64_t llOffset = 0;
    };

    // The last jump's amount when this stream went back to about where that one went and the
    // amount takes it forward from its own last packet; a new jump's otherwise.
    int64_t OffsetForJump(const Stream& s, int64_t llDts) {
        if (m_llJumps > 0 && std::llabs(llDts - m_llJumpDts) <= SAME_JUMP_TICKS &&
            llDts + m_llJumpOffset >= s.llLastDts) {
            return m_llJumpOffset;
        }
        ++m_llJumps;
        m_llJumpDts = llDts;
        m_llJumpOffset = m_llEnd - llDts;
        return m_llJumpOffset;
    }

    std::vector<Stream> m_streams;
    int64_t m_llEnd = INT64_MIN;  // the latest end of a packet written, in ticks
    int64_t m_llJumps = 0;
    int64_t m_llJumpDts = 0;  // where the last jump went to, before it was moved
    int64_t m_llJumpOffset = 0;
};

}  // namespace

void RemuxLibraryMessages(bool bVerbose) {
    g_nLogLevel.store(bVerbose ? AV_LOG_WARNING : AV_LOG_QUIET);
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (g_bLoaded.load()) {
        g_av.av_log_set_level(g_nLogLevel.load());
    }
}

namespace {

RemuxResult RemuxInto(Remux& r, int fdInput, const char* pszOutput, OutputFormat nFormat,
                      bool (*pfnStop)(void*), void* pContext) {
    r.reader.fd = fdInput;
    std::string strReason;
    if (!LoadLibAv(&strReason)) {
        return Failure("the .ts and .mkv outputs need libavformat, which cannot be loaded: " +
                       strReason);
    }
    StopTest stop{pfnStop, pContext};
    const AVIOInterruptCB interrupt{&AskStop, &stop};

    auto* pbyBuffer = static_cast<uint8_t*>(g_av.av_malloc(READ_BUFFER_SIZE));
    if (pbyBuffer != nullptr) {
        r.pReader = g_av.avio_alloc_context(pbyBuffer, READ_BUFFER_SIZE, 0, &r.reader,
                                            &ReadDescriptor, nullptr, nullptr);
    }
    if (r.pReader == nullptr) {
        g_av.av_free(pbyBuffer);
        return Failure("cannot allocate the reader: " + AvError(AVERROR(ENOMEM)));
    }
    r.pReader->seekable = 0;
    r.pIn = g_av.avformat_alloc_context();
    if (r.pIn == nullptr) {
        return Failure("cannot allocate the demuxer: " + AvError(AVERROR(ENOMEM)));
    }
    r.pIn->pb = r.pReader;
    r.pIn->flags |= AVFMT_FLAG_CUSTOM_IO;
    r.pIn->interrupt_callback = interrupt;
    AVDictionary* pOptions = nullptr;
    g_av.av_dict_set(&pOptions, "probesize", PROBE_SIZE, 0);
    g_av.av_dict_set(&pOptions, "analyzeduration", ANALYZE_DURATION, 0);
    int nError =
        g_av.avformat_open_input(&r.pIn, nullptr, g_av.av_find_input_format("mpeg"), &pOptions);
    g_av.av_dict_free(&pOptions);
    if (nError < 0) {
        return Failure("cannot read the program stream: " + AvError(nError));
    }
    nError = g_av.avformat_find_stream_info(r.pIn, nullptr);
    if (r.reader.llRead >= PROBE_READ_LIMIT) {
        return Failure("no video or audio stream in the first " +
                       std::to_string(PROBE_READ_LIMIT >> 20) + " MiB of the program stream");
    }
    // A stream that ends early is judged by what was found in it.
    if (nError < 0 && nError != AVERROR_EOF) {
        return Failure("cannot read the program stream's streams: " + AvError(nError));
    }
    r.reader.llLimit = -1;

    nError = g_av.avformat_alloc_output_context2(
        &r.pOut, nullptr, nFormat == OUTPUT_TRANSPORT_STREAM ? "mpegts" : "matroska", pszOutput);
    if (nError < 0 || r.pOut == nullptr) {
        return Failure("cannot set up the output: " + AvError(nError));
    }
    r.pOut->interrupt_callback = interrupt;
    if (nFormat == OUTPUT_MATROSKA) {
        // A Matroska time line begins at zero, where players and the segment's duration count
        // from: every timestamp moves by the first one, their distances stay.
        r.pOut->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
    }
    // Input stream index to output stream index; -1 for what is not carried over.
    std::vector<int> anMap(r.pIn->nb_streams, -1);
    for (unsigned i = 0; i < r.pIn->nb_streams; ++i) {
        const AVCodecParameters* pPar = r.pIn->streams[i]->codecpar;
        if ((pPar->codec_type != AVMEDIA_TYPE_VIDEO && pPar->codec_type != AVMEDIA_TYPE_AUDIO) ||
            pPar->codec_id == AV_CODEC_ID_NONE) {
            continue;
        }
        AVStream* pStream = g_av.avformat_new_stream(r.pOut, nullptr);
        if (pStream == nullptr) {
            return Failure("cannot add a stream to the output: " + AvError(AVERROR(ENOMEM)));
        }
        nError = g_av.avcodec_parameters_copy(pStream->codecpar, pPar);
        if (nError < 0) {
            return Failure("cannot copy a stream's parameters: " + AvError(nError));
        }
        pStream->codecpar->codec_tag = 0;  // the program stream's tags mean nothing elsewhere
        pStream->time_base = r.pIn->streams[i]->time_base;
        anMap[i] = pStream->index;
    }
    if (r.pOut->nb_streams == 0) {
        return Failure("no video or audio stream in the program stream");
    }
    if ((r.pOut->oformat->flags & AVFMT_NOFILE) == 0) {
        nError = g_av.avio_open2(&r.pOut->pb, pszOutput, AVIO_FLAG_WRITE,
                                 &r.pOut->interrupt_callback, nullptr);
        if (nError < 0) {
            return Failure(std::string("cannot create ") + pszOutput + ": " + AvError(nError));
        }
    }
    nError = g_av.avformat_write_header(r.pOut, nullptr);
    if (nError < 0) {
        return OutputFailure("cannot write the output's header: " + AvError(nError), nError);
    }

    RemuxResult result{};
    result.nStreams = static_cast<int>(r.pOut->nb_streams);
    r.pPacket = g_av.av_packet_alloc();
    if (r.pPacket == nullptr) {
        return Failure("cannot allocate a packet: " + AvError(AVERROR(ENOMEM)));
    }
    CRemuxTimeline timeline(r.pIn->nb_streams);
    for (;;) {
        nError = g_av.av_read_frame(r.pIn, r.pPacket);
        if (nError == AVERROR_EOF) {
            break;
        }
        if (nError < 0) {
            return Failure("cannot read the program stream: " + AvError(nError));
        }
        const unsigned nIn = static_cast<unsigned>(r.pPacket->stream_index);
        if (nIn >= anMap.size() || anMap[nIn] < 0) {
            // A stream the demuxer found only after the output began has no place in it.
            result.llLate += nIn >= anMap.size();
            g_av.av_packet_unref(r.pPacket);
            continue;
        }
        AVStream* pOutStream = r.pOut->streams[anMap[nIn]];
        timeline.Place(r.pPacket, nIn, r.pIn->streams[nIn]->time_base);
        g_av.av_packet_rescale_ts(r.pPacket, r.pIn->streams[nIn]->time_base, pOutStream->time_base);
        r.pPacket->stream_index = pOutStream->index;
        r.pPacket->pos = -1;
        nError = g_av.av_interleaved_write_frame(r.pOut, r.pPacket);  // takes the packet's data
        if (nError < 0) {
            return OutputFailure(std::string("cannot write ") + pszOutput + ": " + AvError(nError),
                                 nError);
        }
        result.llPackets += 1;
    }
    result.llJumps = timeline.Jumps();
    // The input is read to its end: let the writer go before the trailer is written.
    r.CloseInput();
    nError = g_av.av_write_trailer(r.pOut);
    if (nError < 0) {
        return OutputFailure(std::string("cannot finish ") + pszOutput + ": " + AvError(nError),
                             nError);
    }
    if ((r.pOut->oformat->flags & AVFMT_NOFILE) == 0) {
        g_av.avio_flush(r.pOut->pb);
        // A pipe has no size: there the position is what went out.
        result.llBytes = g_av.avio_size(r.pOut->pb);
        if (result.llBytes < 0) {
            result.llBytes = g_av.avio_seek(r.pOut->pb, 0, SEEK_CUR);
        }
        nError = g_av.avio_closep(&r.pOut->pb);
        if (nError < 0) {
            return OutputFailure(std::string("cannot write ") + pszOutput + ": " + AvError(nError),
                                 nError);
        }
    }
    result.bOk = true;
    return result;
}

}  // namespace

RemuxResult RemuxProgramStream(int fdInput, const char* pszOutput, OutputFormat nFormat,
                               bool (*pfnStop)(void*), void* pContext) {
    Remux r;
    RemuxResult result = RemuxInto(r, fdInput, pszOutput, nFormat, pfnStop, pContext);
    // A failed write of the output may surface later as another failure (the stop that a
    // reader gone away raises, say); the output's context keeps the write's own error.
    if (!result.bOk && result.nOutputErrno == 0 && r.pOut != nullptr && r.pOut->pb != nullptr &&
        r.pOut->pb->error < 0) {
        result.nOutputErrno = OutputFailure("", r.pOut->pb->error).nOutputErrno;
    }
    return result;
}
