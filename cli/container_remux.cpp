// The remux through libavformat: a read-only AVIOContext over the descriptor, the "mpeg"
// demuxer, and the "mpegts" or "matroska" muxer fed the demuxed packets unchanged.
#include "cli/container_remux.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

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
    if (av_strerror(nError, sz, sizeof sz) < 0) {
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
        if (errno != EINTR) {
            return AVERROR(errno);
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
        av_packet_free(&pPacket);
        if (pOut != nullptr) {
            if (pOut->pb != nullptr && (pOut->oformat->flags & AVFMT_NOFILE) == 0) {
                avio_closep(&pOut->pb);
            }
            avformat_free_context(pOut);
        }
        avformat_close_input(&pIn);  // frees the context; the custom reader stays ours
        if (pReader != nullptr) {
            av_freep(&pReader->buffer);
            avio_context_free(&pReader);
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

}  // namespace

bool RemuxFormatFromName(const char* pszName, RemuxFormat* pnFormat) {
    if (std::strcmp(pszName, "ts") == 0) {
        *pnFormat = REMUX_TS;
        return true;
    }
    if (std::strcmp(pszName, "mkv") == 0) {
        *pnFormat = REMUX_MKV;
        return true;
    }
    return false;
}

const char* RemuxFormatName(RemuxFormat nFormat) {
    return nFormat == REMUX_TS ? "ts" : "mkv";
}

void RemuxLibraryMessages(bool bVerbose) {
    av_log_set_level(bVerbose ? AV_LOG_WARNING : AV_LOG_QUIET);
}

RemuxResult RemuxProgramStream(int fdInput, const char* pszOutput, RemuxFormat nFormat,
                               bool (*pfnStop)(void*), void* pContext) {
    Remux r;
    r.reader.fd = fdInput;
    StopTest stop{pfnStop, pContext};
    const AVIOInterruptCB interrupt{&AskStop, &stop};

    auto* pbyBuffer = static_cast<uint8_t*>(av_malloc(READ_BUFFER_SIZE));
    if (pbyBuffer != nullptr) {
        r.pReader = avio_alloc_context(pbyBuffer, READ_BUFFER_SIZE, 0, &r.reader, &ReadDescriptor,
                                       nullptr, nullptr);
    }
    if (r.pReader == nullptr) {
        av_free(pbyBuffer);
        return Failure("cannot allocate the reader: " + AvError(AVERROR(ENOMEM)));
    }
    r.pReader->seekable = 0;
    r.pIn = avformat_alloc_context();
    if (r.pIn == nullptr) {
        return Failure("cannot allocate the demuxer: " + AvError(AVERROR(ENOMEM)));
    }
    r.pIn->pb = r.pReader;
    r.pIn->flags |= AVFMT_FLAG_CUSTOM_IO;
    r.pIn->interrupt_callback = interrupt;
    AVDictionary* pOptions = nullptr;
    av_dict_set(&pOptions, "probesize", PROBE_SIZE, 0);
    av_dict_set(&pOptions, "analyzeduration", ANALYZE_DURATION, 0);
    int nError = avformat_open_input(&r.pIn, nullptr, av_find_input_format("mpeg"), &pOptions);
    av_dict_free(&pOptions);
    if (nError < 0) {
        return Failure("cannot read the program stream: " + AvError(nError));
    }
    nError = avformat_find_stream_info(r.pIn, nullptr);
    if (r.reader.llRead >= PROBE_READ_LIMIT) {
        return Failure("no video or audio stream in the first " +
                       std::to_string(PROBE_READ_LIMIT >> 20) + " MiB of the program stream");
    }
    // A stream that ends early is judged by what was found in it.
    if (nError < 0 && nError != AVERROR_EOF) {
        return Failure("cannot read the program stream's streams: " + AvError(nError));
    }
    r.reader.llLimit = -1;

    nError = avformat_alloc_output_context2(&r.pOut, nullptr,
                                            nFormat == REMUX_TS ? "mpegts" : "matroska", pszOutput);
    if (nError < 0 || r.pOut == nullptr) {
        return Failure("cannot set up the output: " + AvError(nError));
    }
    r.pOut->interrupt_callback = interrupt;
    if (nFormat == REMUX_MKV) {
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
        AVStream* pStream = avformat_new_stream(r.pOut, nullptr);
        if (pStream == nullptr) {
            return Failure("cannot add a stream to the output: " + AvError(AVERROR(ENOMEM)));
        }
        nError = avcodec_parameters_copy(pStream->codecpar, pPar);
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
        nError = avio_open2(&r.pOut->pb, pszOutput, AVIO_FLAG_WRITE, &r.pOut->interrupt_callback,
                            nullptr);
        if (nError < 0) {
            return Failure(std::string("cannot create ") + pszOutput + ": " + AvError(nError));
        }
    }
    nError = avformat_write_header(r.pOut, nullptr);
    if (nError < 0) {
        return Failure("cannot write the output's header: " + AvError(nError));
    }

    RemuxResult result{};
    result.nStreams = static_cast<int>(r.pOut->nb_streams);
    r.pPacket = av_packet_alloc();
    if (r.pPacket == nullptr) {
        return Failure("cannot allocate a packet: " + AvError(AVERROR(ENOMEM)));
    }
    for (;;) {
        nError = av_read_frame(r.pIn, r.pPacket);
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
            av_packet_unref(r.pPacket);
            continue;
        }
        AVStream* pOutStream = r.pOut->streams[anMap[nIn]];
        av_packet_rescale_ts(r.pPacket, r.pIn->streams[nIn]->time_base, pOutStream->time_base);
        r.pPacket->stream_index = pOutStream->index;
        r.pPacket->pos = -1;
        nError = av_interleaved_write_frame(r.pOut, r.pPacket);  // takes the packet's data
        if (nError < 0) {
            return Failure(std::string("cannot write ") + pszOutput + ": " + AvError(nError));
        }
        result.llPackets += 1;
    }
    // The input is read to its end: let the writer go before the trailer is written.
    r.CloseInput();
    nError = av_write_trailer(r.pOut);
    if (nError < 0) {
        return Failure(std::string("cannot finish ") + pszOutput + ": " + AvError(nError));
    }
    if ((r.pOut->oformat->flags & AVFMT_NOFILE) == 0) {
        avio_flush(r.pOut->pb);
        // A pipe has no size: there the position is what went out.
        result.llBytes = avio_size(r.pOut->pb);
        if (result.llBytes < 0) {
            result.llBytes = avio_tell(r.pOut->pb);
        }
        nError = avio_closep(&r.pOut->pb);
        if (nError < 0) {
            return Failure(std::string("cannot write ") + pszOutput + ": " + AvError(nError));
        }
    }
    result.bOk = true;
    return result;
}
