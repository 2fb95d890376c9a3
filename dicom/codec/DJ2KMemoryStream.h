#pragma once

#include <openjpeg.h>

#include <cstdint>

// State of one OpenJPEG stream over a buffer in memory. The buffer belongs
// to whoever made the stream; the stream never frees it.
struct DecodeData
{
    unsigned char* data = nullptr;
    uint64_t size = 0;   // bytes available
    uint64_t offset = 0; // current position
};

// An OpenJPEG stream for reading (isInput) or writing over the buffer of
// `data`; null when `data` is null.
opj_stream_t* createMemoryStream(DecodeData* data, unsigned int bufferSize, bool isInput);

OPJ_SIZE_T opjReadFromMemory(void* buffer, OPJ_SIZE_T count, void* data);
OPJ_SIZE_T opjWriteToMemory(void* buffer, OPJ_SIZE_T count, void* data);
OPJ_OFF_T opjSkipFromMemory(OPJ_OFF_T count, void* data);
OPJ_BOOL opjSeekFromMemory(OPJ_OFF_T position, void* data);

// The OpenJPEG objects of one coding run, released together however it ends.
struct OpjResources
{
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~OpjResources()
    {
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
        if (image)
            opj_image_destroy(image);
    }
};

// OpenJPEG message handler that drops every message.
void opjDiscardMessage(const char* message, void* clientData);
