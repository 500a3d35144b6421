/*
 * Reads the whole file into memory and walks its RIFF chunks in order. A "fmt " chunk records the
 * sample format, channel count, rate and bit depth, and the first "data" chunk is decoded against
 * whatever the last "fmt " left. So a data chunk before any fmt chunk is refused. Samples come out
 * as one float vector per channel.
 */
#include "CorpusWav.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tolmar::corpus {

namespace {

// The first byte is least significant: bytes 0x34 0x12 give 0x1234.
std::uint32_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

bool readWav(const std::string& path, Audio& audio, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        error = "not a WAV file";
        return false;
    }
    int format = 0, channels = 0, bits = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = littleEndian(&bytes[at + 4], 4);
        const std::size_t body = at + 8;
        // A short data chunk is still read, as far as the bytes go; any other chunk that runs past
        // the end fails.
        if (body + size > bytes.size() && id != "data") {
            error = "truncated chunk " + id;
            return false;
        }
        // At least 16 bytes are needed, since the bit depth is read at offsets 14 and 15.
        if (id == "fmt " && size >= 16) {
            format = static_cast<int>(littleEndian(&bytes[body], 2));
            channels = static_cast<int>(littleEndian(&bytes[body + 2], 2));
            audio.rate = littleEndian(&bytes[body + 4], 4);
            bits = static_cast<int>(littleEndian(&bytes[body + 14], 2));
            if (format == 0xFFFE && size >= 26) // extensible: the sub-format's first two bytes
                format = static_cast<int>(littleEndian(&bytes[body + 24], 2));
        } else if (id == "data") {
            const bool int16 = format == 1 && bits == 16;
            const bool float32 = format == 3 && bits == 32;
            // Until a fmt chunk is seen, format and channels stay 0, so this rejects the data.
            if (channels < 1 || !(int16 || float32)) {
                error = "only 16-bit integer or 32-bit float samples are read";
                return false;
            }
            const std::size_t width = int16 ? 2 : 4;
            // Partial trailing frames are dropped: 1001 bytes of stereo 16-bit give 1001 / 4 = 250
            // frames.
            const std::size_t frames =
                std::min(size, bytes.size() - body) / (width * static_cast<std::size_t>(channels));
            audio.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (std::size_t c = 0; c < audio.channels.size(); ++c) {
                    // Samples are interleaved, frame by frame, with channel c at slot c of each
                    // frame.
                    const unsigned char* sample = &bytes[body + (i * audio.channels.size() + c) * width];
                    float value = 0.0f;
                    if (int16) {
                        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under
                        // 1.0.
                        value = static_cast<float>(static_cast<std::int16_t>(littleEndian(sample, 2))) / 32768.0f;
                    } else {
                        const std::uint32_t word = littleEndian(sample, 4);
                        std::memcpy(&value, &word, sizeof value);
                    }
                    audio.channels[c][i] = value;
                }
            return true;
        }
        // Chunks are padded to even length: a 3-byte chunk advances 8 + 3 + 1 = 12 bytes.
        at = body + size + (size & 1);
    }
    error = "no audio data";
    return false;
}

} // namespace tolmar::corpus
