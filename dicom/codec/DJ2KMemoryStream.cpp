/*
 * Gives OpenJPEG read, write, skip and seek callbacks over a caller's buffer, with the position
 * kept in DecodeData's offset, and builds a stream from them. Reads and writes stop at the
 * buffer's size, and skips and seeks are clamped to it. Every callback reports failure on a null
 * or empty buffer.
 */
#include "dicom/codec/DJ2KMemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// OpenJPEG takes this value from a read or write callback as end of stream or failure.
const OPJ_SIZE_T kStreamError = static_cast<OPJ_SIZE_T>(-1);

bool usable(const DecodeData* d)
{
    return d && d->data && d->size > 0;
}
} // namespace

OPJ_SIZE_T opjReadFromMemory(void* buffer, OPJ_SIZE_T count, void* data)
{
    auto* d = static_cast<DecodeData*>(data);
    if (!usable(d) || d->offset >= d->size)
        return kStreamError;
    // Copies at most what remains: with 100 bytes at offset 90, a request for 64 returns 10, and
    // the next call reports end of stream.
    const uint64_t n = std::min<uint64_t>(count, d->size - d->offset);
    std::memcpy(buffer, d->data + d->offset, n);
    d->offset += n;
    return static_cast<OPJ_SIZE_T>(n);
}

OPJ_SIZE_T opjWriteToMemory(void* buffer, OPJ_SIZE_T count, void* data)
{
    auto* d = static_cast<DecodeData*>(data);
    if (!usable(d) || d->offset >= d->size)
        return kStreamError;
    // A write that does not fit is cut short; the library fails on its next
    // write, so a truncated codestream never counts as complete.
    const uint64_t n = std::min<uint64_t>(count, d->size - d->offset);
    std::memcpy(d->data + d->offset, buffer, n);
    d->offset += n;
    return static_cast<OPJ_SIZE_T>(n);
}

OPJ_OFF_T opjSkipFromMemory(OPJ_OFF_T count, void* data)
{
    auto* d = static_cast<DecodeData*>(data);
    if (!usable(d) || count < 0)
        return -1;
    const uint64_t n = static_cast<uint64_t>(count);
    // Rejects a skip whose end position would overflow 64 bits.
    if (d->offset > std::numeric_limits<uint64_t>::max() - n)
        return -1;
    // A skip past the end stops at the end and returns only the bytes passed over: at offset 90 of
    // 100, a skip of 50 returns 10.
    if (d->offset + n > d->size) {
        const uint64_t skipped = d->size - std::min(d->offset, d->size);
        d->offset = d->size;
        return static_cast<OPJ_OFF_T>(skipped);
    }
    d->offset += n;
    return count;
}

OPJ_BOOL opjSeekFromMemory(OPJ_OFF_T position, void* data)
{
    auto* d = static_cast<DecodeData*>(data);
    if (!usable(d) || position < 0)
        return OPJ_FALSE;
    // A seek beyond the end is not refused; it lands on the end, so the next read reports end of
    // stream.
    d->offset = std::min<uint64_t>(static_cast<uint64_t>(position), d->size);
    return OPJ_TRUE;
}

opj_stream_t* createMemoryStream(DecodeData* data, unsigned int bufferSize, bool isInput)
{
    if (!data)
        return nullptr;
    opj_stream_t* stream = opj_stream_create(bufferSize, isInput ? OPJ_TRUE : OPJ_FALSE);
    if (!stream)
        return nullptr;
    opj_stream_set_user_data(stream, data, nullptr);
    // For a writing stream, this length is the capacity of the output buffer.
    opj_stream_set_user_data_length(stream, data->size);
    opj_stream_set_read_function(stream, opjReadFromMemory);
    opj_stream_set_write_function(stream, opjWriteToMemory);
    opj_stream_set_skip_function(stream, opjSkipFromMemory);
    opj_stream_set_seek_function(stream, opjSeekFromMemory);
    return stream;
}

void opjDiscardMessage(const char*, void*)
{
}
