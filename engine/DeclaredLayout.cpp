/*
 * Reads the declared shape of a WAV, RF64/BW64, AIFF/AIFF-C or FLAC file (channels, sample rate,
 * frame count, and whether the audio chunk overruns the file) straight from its header bytes,
 * without decoding any audio. readDeclaredLayout reads the first twelve bytes, picks a reader by
 * their tag, and that reader fills the layout it is passed, leaving any figure it cannot find
 * unset. Every read goes through Reader, which refuses any span past the file's real size, and the
 * two chunk walks stop after maxChunks chunks or at the first chunk that overruns the file.
 */
#include "engine/DeclaredLayout.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace ombrel::engine
{
namespace
{
// Enough for any real file's chunks before its audio; a hostile file cannot make the walk longer.
constexpr int maxChunks = 4096;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opens only regular files; for anything else, or when fstat fails, isOpen() is false and the size
// stays 0, so every read fails.
class Reader
{
public:
    explicit Reader(const std::string& path) : file(std::fopen(path.c_str(), "rb"))
    {
        struct stat info
        {
        };
        if (file != nullptr && fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode))
            size = static_cast<std::uint64_t>(info.st_size);
        else
            file.reset();
    }

    bool isOpen() const { return file != nullptr; }
    std::uint64_t fileSize() const { return size; }

    // Reads exactly `count` bytes at `offset`; false when the file ends first.
    bool read(std::uint64_t offset, void* into, std::size_t count)
    {
        // Written as a subtraction so that a huge offset plus count cannot wrap around and pass
        // the check.
        if (offset > size || count > size - offset)
            return false;
        // fseeko and off_t carry offsets past 2 GB, which RF64 files need.
        if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
            return false;
        return std::fread(into, 1, count, file.get()) == count;
    }

private:
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t size = 0;
};

std::uint32_t le16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

std::uint32_t be16(const unsigned char* p)
{
    return static_cast<std::uint32_t>((p[0] << 8) | p[1]);
}

std::uint32_t be32(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Compares exactly four bytes, so `p` must have four readable bytes whatever the length of `id`.
bool is(const unsigned char* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

// The 80-bit extended-precision number AIFF stores its sample rate in.
double extended80(const unsigned char* p)
{
    // Worked example: 44100 Hz is stored with exponent 16398 and mantissa 0xAC44 followed by
    // twelve zero hex digits, so ldexp scales by 2^(16398 - 16383 - 63) = 2^-48 and gives 0xAC44 =
    // 44100.
    const int exponent = static_cast<int>(((p[0] & 0x7f) << 8) | p[1]);
    const std::uint64_t mantissa = (static_cast<std::uint64_t>(be32(p + 2)) << 32) | be32(p + 6);
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// Encodings whose frames all take the same number of bytes, so that a data size gives a frame count:
// integer PCM, IEEE float, A-law and mu-law.
bool hasFixedFrameSize(std::uint32_t formatTag)
{
    return formatTag == 1 || formatTag == 3 || formatTag == 6 || formatTag == 7;
}

void readRiff(Reader& in, const unsigned char* head, DeclaredLayout& layout)
{
    // BW64 uses the same layout as RF64, so both take the ds64 path and report "RF64".
    const bool sixtyFour = is(head, "RF64") || is(head, "BW64");
    layout.container = sixtyFour ? "RF64" : "WAV";

    std::optional<std::uint64_t> ds64DataSize;
    std::uint32_t formatTag = 0, blockAlign = 0;
    // The first chunk follows the 12-byte tag, size and form-type header.
    std::uint64_t offset = 12;

    for (int chunk = 0; chunk < maxChunks; ++chunk)
    {
        unsigned char header[8];
        if (!in.read(offset, header, sizeof header))
            return;
        const std::uint64_t start = offset + 8;
        std::uint64_t size = le32(header + 4);

        if (is(header, "ds64") && size >= 24)
        {
            unsigned char body[24];
            // Bytes 8 to 15 of the ds64 body hold the 64-bit data size; a ds64 that cannot be read
            // is ignored rather than ending the walk.
            if (in.read(start, body, sizeof body))
                ds64DataSize = le64(body + 8);
        }
        else if (is(header, "fmt ") && size >= 16)
        {
            unsigned char body[40] = {};
            // Reads the 40-byte extensible form only when the chunk is that long; otherwise 16
            // bytes are read and the rest of `body` stays zero.
            const auto wanted = static_cast<std::size_t>(size >= 40 ? 40 : 16);
            if (!in.read(start, body, wanted))
                return;
            formatTag = le16(body);
            layout.channels = le16(body + 2);
            layout.sampleRate = le32(body + 4);
            blockAlign = le16(body + 12);
            if (formatTag == 0xfffe && wanted == 40)
                formatTag = le16(body + 24); // the sub-format of WAVE_FORMAT_EXTENSIBLE
        }
        else if (is(header, "data"))
        {
            // An RF64 data chunk marks its real size with 0xffffffff and keeps it in ds64, which
            // comes before it.
            if (sixtyFour && size == 0xffffffffu && ds64DataSize)
                size = *ds64DataSize;
            layout.dataRunsPastEnd = start > in.fileSize() || size > in.fileSize() - start;
            // The walk ends at the data chunk, so a fmt chunk placed after it is never seen and
            // frames stays unset. Example: 176400 bytes with blockAlign 4 gives 44100 frames.
            if (hasFixedFrameSize(formatTag) && blockAlign > 0)
                layout.frames = size / blockAlign;
            return;
        }

        // Chunks are padded to an even size; one that runs past the end ends the walk.
        const std::uint64_t padded = size + (size & 1);
        // The first test keeps `start + padded` from wrapping when the declared size is near 2^64.
        if (padded > in.fileSize() || start + padded > in.fileSize())
            return;
        offset = start + padded;
    }
}

void readAiff(Reader& in, DeclaredLayout& layout)
{
    layout.container = "AIFF";
    bool haveCommon = false;
    std::uint64_t offset = 12;

    for (int chunk = 0; chunk < maxChunks; ++chunk)
    {
        unsigned char header[8];
        if (!in.read(offset, header, sizeof header))
            return;
        const std::uint64_t start = offset + 8;
        const std::uint64_t size = be32(header + 4);

        // COMM holds channels (2 bytes), frame count (4 bytes), sample size (2 bytes), then the
        // 10-byte rate.
        if (is(header, "COMM") && size >= 18)
        {
            unsigned char body[18];
            if (!in.read(start, body, sizeof body))
                return;
            layout.channels = be16(body);
            layout.frames = be32(body + 2);
            layout.sampleRate = extended80(body + 8);
            haveCommon = true;
        }
        else if (is(header, "SSND"))
        {
            layout.dataRunsPastEnd = start > in.fileSize() || size > in.fileSize() - start;
            // SSND may come before COMM; then the walk goes on so that COMM can still fill in the
            // layout.
            if (haveCommon)
                return;
        }

        const std::uint64_t padded = size + (size & 1);
        if (padded > in.fileSize() || start + padded > in.fileSize())
            return;
        offset = start + padded;
    }
}

void readFlac(Reader& in, std::uint64_t offset, DeclaredLayout& layout)
{
    // The stream's first metadata block is always STREAMINFO.
    unsigned char block[4 + 4 + 34];
    // The low seven bits of the block header's first byte give the block type, and STREAMINFO is
    // type 0; anything else leaves the layout empty, container included.
    if (!in.read(offset, block, sizeof block) || (block[4] & 0x7f) != 0)
        return;
    layout.container = "FLAC";
    const unsigned char* info = block + 8;
    // The rate takes 20 bits: all of bytes 10 and 11 and the top four bits of byte 12; 48000 Hz is
    // stored as 0x0B, 0xB8, 0x0_.
    layout.sampleRate = static_cast<double>((static_cast<std::uint32_t>(info[10]) << 12) |
                                            (static_cast<std::uint32_t>(info[11]) << 4) |
                                            (static_cast<std::uint32_t>(info[12]) >> 4));
    // Three bits hold channels minus one, so this gives 1 to 8.
    layout.channels = ((info[12] >> 1) & 7u) + 1u;
    // The total sample count takes 36 bits: the low four bits of byte 13 and the next four bytes.
    const std::uint64_t total = (static_cast<std::uint64_t>(info[13] & 0x0f) << 32) | be32(info + 14);
    if (total != 0) // zero means the encoder did not know the length
        layout.frames = total;
}
} // namespace

DeclaredLayout readDeclaredLayout(const std::string& path)
{
    DeclaredLayout layout;
    Reader in(path);
    unsigned char head[12];
    if (!in.isOpen() || !in.read(0, head, sizeof head))
        return layout;

    // RIFF-family files must also name WAVE at offset 8, and FORM files AIFF or AIFC.
    if ((is(head, "RIFF") || is(head, "RF64") || is(head, "BW64")) && is(head + 8, "WAVE"))
        readRiff(in, head, layout);
    else if (is(head, "FORM") && (is(head + 8, "AIFF") || is(head + 8, "AIFC")))
        readAiff(in, layout);
    else if (is(head, "fLaC"))
        readFlac(in, 0, layout);
    else if (std::memcmp(head, "ID3", 3) == 0)
    {
        // An ID3v2 tag in front of a FLAC stream: its size is stored in four 7-bit bytes.
        const std::uint64_t tagSize = (static_cast<std::uint64_t>(head[6] & 0x7f) << 21) |
                                      (static_cast<std::uint64_t>(head[7] & 0x7f) << 14) |
                                      (static_cast<std::uint64_t>(head[8] & 0x7f) << 7) | (head[9] & 0x7fu);
        unsigned char magic[4];
        // Example: size bytes 00 00 02 01 give 2 << 7 | 1 = 257, so the stream is looked for at 10
        // + 257 = 267, ten bytes later still when flag bit 0x10 of byte 5 marks a footer.
        const std::uint64_t flacStart = 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0);
        if (in.read(flacStart, magic, sizeof magic) && is(magic, "fLaC"))
            readFlac(in, flacStart, layout);
    }
    return layout;
}
} // namespace ombrel::engine
