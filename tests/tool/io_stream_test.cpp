// Frames through the readers, host frames and the writer: byte-exact round trips in every
// format, where each payload byte lands in a host frame, and the errors of broken streams.
#include "host.h"
#include "io_support.h"
#include "video_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Collects what a writer puts out in a vector owned by the test. The writer takes ownership of the
// sink, so the bytes have to live outside it to be compared afterwards.
class VectorSink final : public tool::ByteSink {
  public:
    // Only a reference is kept, so the vector must outlive the sink and the writer that owns it.
    explicit VectorSink(Bytes& out) : bytes(out) {}
    void write(const void* src, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(src);
        bytes.insert(bytes.end(), p, p + size);
    }
    // Nothing is buffered here, so a flush is only counted. This lets a test check that finishing
    // a stream flushes exactly once.
    void flush() override { ++flushes; }
    int flushes = 0;

  private:
    Bytes& bytes;
};

Bytes toBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

void append(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Distinct bytes, so a plane copied to the wrong place or a row left behind shows.
Bytes pattern(size_t n, uint32_t seed) {
    // The result depends only on n and seed, so a failure repeats exactly. Unsigned arithmetic
    // wraps by definition, and the added 1 keeps seed 0 from starting at state 0. The top byte of
    // the state is used because the low bits of such a generator repeat after short periods. With
    // seed 0 the first state is 1015568748, and the first byte is 60.
    Bytes out(n);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// The source reads from the vector's own storage. The vector must stay alive and must not be
// resized while a reader uses it, which is why most tests keep their input in a named variable.
std::unique_ptr<tool::ByteSource> sourceOf(const Bytes& bytes) {
    return tool::memorySource(bytes.data(), bytes.size());
}

using testing_support::errorOf;

// Each test gets a new fixture and so its own host environment, from which all its frames are
// allocated.
class StreamTest : public ::testing::Test {
  protected:
    // Reads every frame into host frames and writes them out again.
    Bytes roundTrip(tool::FrameReader& reader) {
        Bytes out;
        // The writer gets the reader's own format, including the header text as read, so the
        // output can match the input down to unknown header fields.
        auto writer = tool::openWriter(std::make_unique<VectorSink>(out), reader.format());
        for (;;) {
            // A new frame is made for each round, including the last one, where readFrame finds
            // the end and the frame is dropped unused.
            PVideoFrame frame = env.NewVideoFrame(reader.format().vi);
            if (!reader.readFrame(frame)) break;
            // The parameters belong to the frame just read, so they are passed on before the next
            // readFrame replaces them.
            writer->writeFrame(frame, reader.lastFrameParams());
        }
        writer->finish();
        return out;
    }

    // Builds a host frame from a literal payload and returns it so that a test can look at its
    // planes. On the way it converts the frame back and compares, so every layout case also checks
    // the reverse direction. The payload must have exactly frameBytes bytes, because
    // payloadToFrame gets a pointer without a length.
    PVideoFrame frameOf(const std::string& rawFormatText, const Bytes& payload) {
        const tool::StreamFormat format = tool::parseRawFormat(rawFormatText);
        EXPECT_EQ(payload.size(), format.frameBytes);
        PVideoFrame frame = env.NewVideoFrame(format.vi);
        tool::payloadToFrame(format, payload.data(), frame);
        Bytes back(format.frameBytes);
        tool::frameToPayload(format, frame, back.data());
        EXPECT_EQ(back, payload);
        return frame;
    }

    // Copies one row in the host's memory order. The pitch is the distance between rows and can
    // exceed the row size, so the step uses the pitch and the copy stops at the row size, which
    // leaves the gap out.
    static Bytes row(const PVideoFrame& frame, int plane, int y) {
        const BYTE* p = frame->GetReadPtr(plane) + y * frame->GetPitch(plane);
        return Bytes(p, p + frame->GetRowSize(plane));
    }

    host::Environment env;
};

// The same colour spaces that the header test maps. A tag added to the parser needs an entry here
// as well, or its frames go without a round trip.
const char* const kY4mTags[] = {"420jpeg", "420paldv", "420mpeg2", "420",    "411",    "422",
                                "444",     "444alpha", "mono",     "420p10", "422p10", "444p10",
                                "420p12",  "422p12",   "444p12",   "420p14", "422p14", "444p14",
                                "420p16",  "422p16",   "444p16",   "mono10", "mono12", "mono16"};

TEST_F(StreamTest, Y4mRoundTripIsByteExactInEveryColourSpace) {
    // 8 wide leaves gaps between host rows; 256 wide fills them, so frames are read and
    // written in place.
    for (const char* size : {"W8 H6", "W256 H2"})
        for (const char* tag : kY4mTags) {
            SCOPED_TRACE(std::string(tag) + " " + size);
            // The fields It, A10:11 and the two X fields do not affect the frame layout. They are
            // there to show that the output repeats the header as it came and does not build a new
            // one.
            const std::string header = std::string("YUV4MPEG2 ") + size +
                                       " F24000:1001 It A10:11 C" + tag + " XYSCSS=X XFOO";
            // This first reader only supplies the frame size. The temporary bytes it reads from
            // live until the end of the full expression, which is long enough to copy the number
            // out.
            const size_t frameBytes =
                tool::openY4m(sourceOf(toBytes(header + "\n")))->format().frameBytes;
            Bytes in = toBytes(header + "\n");
            // Frame parameters of every kind travel back verbatim, a bare FRAME too.
            const char* const params[] = {"", " Ib XFRAME=1", " ", " Ip  Xtwo  blanks"};
            for (int i = 0; i < 4; ++i) {
                append(in, std::string("FRAME") + params[i] + "\n");
                // The frame index is the seed, so the four payloads differ, and a frame that is
                // repeated, lost or swapped breaks the comparison.
                const Bytes payload = pattern(frameBytes, static_cast<uint32_t>(i));
                in.insert(in.end(), payload.begin(), payload.end());
            }
            auto reader = tool::openY4m(sourceOf(in));
            EXPECT_EQ(roundTrip(*reader), in);
            // The last readFrame, which finds the end of the input, does not count as a frame.
            EXPECT_EQ(reader->framesRead(), 4);
        }
}

TEST_F(StreamTest, RawRoundTripIsByteExactInEveryPixelFormat) {
    const char* const names[] = {
        "gray",         "gray10le",     "gray12le",     "gray14le",     "gray16le",
        "grayf32le",    "yuv420p",      "yuv420p10le",  "yuv420p12le",  "yuv420p14le",
        "yuv420p16le",  "yuv422p",      "yuv422p10le",  "yuv422p12le",  "yuv422p14le",
        "yuv422p16le",  "yuv444p",      "yuv444p10le",  "yuv444p12le",  "yuv444p14le",
        "yuv444p16le",  "yuv411p",      "yuva420p",     "yuva420p10le", "yuva420p16le",
        "yuva422p",     "yuva422p10le", "yuva422p16le", "yuva444p",     "yuva444p10le",
        "yuva444p16le", "gbrp",         "gbrp10le",     "gbrp12le",     "gbrp14le",
        "gbrp16le",     "gbrpf32le",    "gbrap",        "gbrap16le",    "gbrapf32le",
        "bgr24",        "bgra",         "bgr48le",      "bgra64le",     "yuyv422"};
    // 12 and 256 are both multiples of 4, as yuv411p needs, and both heights are even for 4:2:0.
    // As in the y4m test, the narrow size leaves gaps between host rows and the wide one fills
    // them.
    for (const char* size : {"12x6:", "256x2:"})
        for (const char* name : names) {
            SCOPED_TRACE(std::string(size) + name);
            const tool::StreamFormat format = tool::parseRawFormat(size + std::string(name));
            // Three frames come from one unbroken pattern. Raw frames have no marker between them,
            // so a wrong frame size would shift everything after the first frame.
            const Bytes in = pattern(format.frameBytes * 3, 7);
            auto reader = tool::openRaw(sourceOf(in), format);
            EXPECT_EQ(roundTrip(*reader), in);
            EXPECT_EQ(reader->framesRead(), 3);
            EXPECT_TRUE(reader->lastFrameParams().empty());
        }
}

// A round trip cannot catch a plane order that is wrong in both directions, since the two mistakes
// cancel out. These cases therefore compare single rows of the host frame with literal bytes.
TEST_F(StreamTest, PayloadPlanesLandInTheHostPlanes) {
    // Planar RGB: the payload's first plane is G, then B, then R.
    const PVideoFrame gbr = frameOf("2x1:gbrp", {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(row(gbr, PLANAR_G, 0), (Bytes{1, 2}));
    EXPECT_EQ(row(gbr, PLANAR_B, 0), (Bytes{3, 4}));
    EXPECT_EQ(row(gbr, PLANAR_R, 0), (Bytes{5, 6}));

    // YUV with alpha: Y, U, V, A, chroma at its subsampled size.
    const PVideoFrame yuva = frameOf("2x2:yuva420p", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(row(yuva, PLANAR_Y, 0), (Bytes{1, 2}));
    EXPECT_EQ(row(yuva, PLANAR_Y, 1), (Bytes{3, 4}));
    EXPECT_EQ(row(yuva, PLANAR_U, 0), (Bytes{5}));
    EXPECT_EQ(row(yuva, PLANAR_V, 0), (Bytes{6}));
    EXPECT_EQ(row(yuva, PLANAR_A, 0), (Bytes{7, 8}));
    EXPECT_EQ(row(yuva, PLANAR_A, 1), (Bytes{9, 10}));

    // 4:1:1 chroma is a quarter wide.
    const PVideoFrame yuv411 = frameOf("4x1:yuv411p", {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(row(yuv411, PLANAR_U, 0), (Bytes{5}));
    EXPECT_EQ(row(yuv411, PLANAR_V, 0), (Bytes{6}));

    // Packed RGB: the stream's top row is the host's last row.
    const PVideoFrame bgr = frameOf("2x2:bgr24", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(row(bgr, DEFAULT_PLANE, 0), (Bytes{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(row(bgr, DEFAULT_PLANE, 1), (Bytes{1, 2, 3, 4, 5, 6}));
    // Three rows show a true reversal: the last payload row, 9 to 12, becomes host row 0, and the
    // first becomes host row 2.
    const PVideoFrame bgra = frameOf("1x3:bgra", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(row(bgra, DEFAULT_PLANE, 0), (Bytes{9, 10, 11, 12}));
    EXPECT_EQ(row(bgra, DEFAULT_PLANE, 2), (Bytes{1, 2, 3, 4}));

    // YUY2 stays interleaved and top row first.
    const PVideoFrame yuy2 = frameOf("2x2:yuyv422", {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(row(yuy2, DEFAULT_PLANE, 0), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(row(yuy2, DEFAULT_PLANE, 1), (Bytes{5, 6, 7, 8}));
}

TEST_F(StreamTest, WideSamplesAreLittleEndianInThePayload) {
    // The first eight bytes are the four luma samples, followed by one U and one V sample of two
    // bytes each. The bytes 0xff 0x03 make 0x03ff, or 1023, the largest 10-bit value.
    const PVideoFrame y10 =
        frameOf("2x2:yuv420p10le", {0x01, 0x02, 0xff, 0x03, 0, 0, 0, 0, 0x34, 0x01, 0x10, 0x00});
    // Here x counts samples, hence the factor 2 for the byte offset. memcpy reads the value in the
    // machine's own byte order without any demand on alignment or type.
    const auto sample16 = [](const PVideoFrame& f, int plane, int y, int x) {
        uint16_t v;
        std::memcpy(&v, f->GetReadPtr(plane) + y * f->GetPitch(plane) + 2 * x, sizeof v);
        return v;
    };
    EXPECT_EQ(sample16(y10, PLANAR_Y, 0, 0), 0x0201);
    EXPECT_EQ(sample16(y10, PLANAR_Y, 0, 1), 0x03ff);
    EXPECT_EQ(sample16(y10, PLANAR_U, 0, 0), 0x0134);
    EXPECT_EQ(sample16(y10, PLANAR_V, 0, 0), 0x0010);

    // 16-bit packed RGB: flipped by rows, samples still little endian.
    const PVideoFrame bgr48 =
        frameOf("1x2:bgr48le", {1, 0, 2, 0, 3, 0, 0x10, 0x27, 0, 1, 0xff, 0xff});
    // Host row 0 holds the payload's second row because of the flip. Its first sample is the bytes
    // 0x10 0x27, which make 0x2710 = 10000.
    EXPECT_EQ(sample16(bgr48, DEFAULT_PLANE, 0, 0), 10000);
    EXPECT_EQ(sample16(bgr48, DEFAULT_PLANE, 0, 1), 256);
    EXPECT_EQ(sample16(bgr48, DEFAULT_PLANE, 0, 2), 65535);
    EXPECT_EQ(sample16(bgr48, DEFAULT_PLANE, 1, 0), 1);

    // The bytes form 0x3fc00000, the IEEE single-precision pattern of 1.5. A swapped byte order
    // would give a wholly different number.
    const PVideoFrame yf = frameOf("1x1:grayf32le", {0x00, 0x00, 0xc0, 0x3f});
    float value;
    std::memcpy(&value, yf->GetReadPtr(PLANAR_Y), sizeof value);
    EXPECT_EQ(value, 1.5f);
}

// Converting between a payload and a frame of another size would run past one of the two buffers,
// so both directions must refuse it. An empty frame pointer gets the same exception.
TEST_F(StreamTest, RefusesAFrameOfAnotherFormat) {
    const tool::StreamFormat format = tool::parseRawFormat("4x2:yuv420p");
    VideoInfo other = format.vi;
    other.width = 8;
    PVideoFrame wrong = env.NewVideoFrame(other);
    Bytes payload(format.frameBytes);
    EXPECT_THROW(tool::payloadToFrame(format, payload.data(), wrong), std::invalid_argument);
    EXPECT_THROW(tool::frameToPayload(format, wrong, payload.data()), std::invalid_argument);
    PVideoFrame none;
    EXPECT_THROW(tool::payloadToFrame(format, payload.data(), none), std::invalid_argument);
}

// Frames are counted from 0, so the error after one good frame names frame 1. A partial "FRA" at
// the end of the input is a truncated header, but "FRA" with a newline can no longer become FRAME
// and is reported as the wrong marker. At most six bytes of that marker are quoted, which turns
// "JUNK AFTER" into "JUNK A".
TEST_F(StreamTest, BrokenStreamsNameTheFrame) {
    const std::string header = "YUV4MPEG2 W4 H2 C444\n"; // 24-byte frames
    const std::string frame = "FRAME\n" + std::string(24, 'x');
    const struct {
        std::string stream, message;
    } cases[] = {
        {frame + "FRAME\n" + std::string(10, 'x'),
         "frame 1 is truncated: the input ends after 10 of its 24 bytes"},
        {frame + "FRAME\n", "frame 1 is truncated: the input ends after 0 of its 24 bytes"},
        {frame + "FRA", "frame 1 is truncated: the input ends within its frame header"},
        {frame + "FRAME Ip", "frame 1 is truncated: the input ends within its frame header"},
        {frame + "JUNK AFTER", "frame 1: expected a FRAME header, got \"JUNK A\""},
        {frame + "FRAMES\n", "frame 1: expected a FRAME header, got \"FRAMES\""},
        {frame + "FRA\n", "frame 1: expected a FRAME header, got \"FRA\\x0a\""},
        {frame + frame + "\n", "frame 2: expected a FRAME header, got \"\\x0a\""},
        {"FRAME " + std::string(5000, 'I') + "\n",
         "frame 0: frame header is longer than 4096 bytes"},
    };
    // Reading payloads, reading host frames and skipping must give the same message for the same
    // stream. The reader is opened anew for each of the three, since the previous one has used up
    // its input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Bytes in = toBytes(header + c.stream);
        auto reader = tool::openY4m(sourceOf(in));
        Bytes payload;
        EXPECT_EQ(errorOf([&] {
                      while (reader->readPayload(payload)) {
                      }
                  }),
                  c.message);
        reader = tool::openY4m(sourceOf(in));
        EXPECT_EQ(errorOf([&] {
                      PVideoFrame target = env.NewVideoFrame(reader->format().vi);
                      while (reader->readFrame(target)) {
                      }
                  }),
                  c.message);
        reader = tool::openY4m(sourceOf(in));
        EXPECT_EQ(errorOf([&] {
                      while (reader->skipFrame()) {
                      }
                  }),
                  c.message);
    }

    // Frames read in place stop at the plane where the input ends.
    Bytes wide = toBytes("YUV4MPEG2 W64 H2 C444\nFRAME\n");
    // The input holds the whole first plane of 128 bytes and 10 bytes of the second. The message
    // has to count across planes: 138 of 64 * 2 * 3 = 384.
    wide.resize(wide.size() + 64 * 2 + 10, 1);
    auto inPlace = tool::openY4m(sourceOf(wide));
    PVideoFrame wideFrame = env.NewVideoFrame(inPlace->format().vi);
    EXPECT_EQ(errorOf([&] { inPlace->readFrame(wideFrame); }),
              "frame 0 is truncated: the input ends after 138 of its 384 bytes");

    const tool::StreamFormat raw = tool::parseRawFormat("4x2:yuv420p"); // 12-byte frames
    const Bytes in = pattern(12 * 2 + 5, 1);
    auto reader = tool::openRaw(sourceOf(in), raw);
    Bytes payload;
    EXPECT_EQ(errorOf([&] {
                  while (reader->readPayload(payload)) {
                  }
              }),
              "frame 2 is truncated: the input ends after 5 of its 12 bytes");
    // The two whole frames count, but the truncated third does not.
    EXPECT_EQ(reader->framesRead(), 2);
    // One whole frame of 384 bytes, then the 128-byte G plane of the next and a single byte of B.
    // The count in the error must start again with each frame, so it is 129 and not 513.
    const Bytes wideRaw = pattern(64 * 2 * 3 + 64 * 2 + 1, 2);
    reader = tool::openRaw(sourceOf(wideRaw), tool::parseRawFormat("64x2:gbrp"));
    PVideoFrame gbrpFrame = env.NewVideoFrame(reader->format().vi);
    EXPECT_EQ(errorOf([&] {
                  while (reader->readFrame(gbrpFrame)) {
                  }
              }),
              "frame 1 is truncated: the input ends after 129 of its 384 bytes");
}

// An input that ends between frames is a normal end: the read returns false and throws nothing.
// This holds for a raw stream of no bytes and for a y4m stream that is only a header.
TEST_F(StreamTest, StreamsWithoutFramesEndCleanly) {
    Bytes payload;
    const Bytes none;
    EXPECT_FALSE(
        tool::openRaw(sourceOf(none), tool::parseRawFormat("4x2:gray"))->readPayload(payload));
    const Bytes headerOnly = toBytes("YUV4MPEG2 W4 H2 Cmono\n");
    auto reader = tool::openY4m(sourceOf(headerOnly));
    EXPECT_FALSE(reader->readPayload(payload));
    // The output of an empty y4m input is still a y4m stream.
    EXPECT_EQ(roundTrip(*tool::openY4m(sourceOf(headerOnly))), headerOnly);
}

TEST_F(StreamTest, ALyingHeaderDoesNotMakeTheReaderAllocateItsFrame) {
    // A 1 GiB frame promised, a few bytes delivered.
    Bytes in = toBytes("YUV4MPEG2 W32768 H32768 Cmono\nFRAME\n");
    in.resize(in.size() + 1000, 0x80);
    auto reader = tool::openY4m(sourceOf(in));
    ASSERT_EQ(reader->format().frameBytes, size_t{1} << 30);
    Bytes payload;
    EXPECT_EQ(errorOf([&] { reader->readPayload(payload); }),
              "frame 0 is truncated: the input ends after 1000 of its 1073741824 bytes");
    // The payload buffer may grow only as bytes arrive. With 1000 bytes delivered its capacity
    // must stay within 4 MiB, however large a frame the header promises.
    EXPECT_LE(payload.capacity(), size_t{4} << 20);
    EXPECT_EQ(errorOf([&] { tool::openY4m(sourceOf(in))->skipFrame(); }),
              "frame 0 is truncated: the input ends after 1000 of its 1073741824 bytes");
}

// Skipping takes a frame off the stream as reading it would: the next read gets the next frame,
// the count goes on, and the end is found where reading finds it. Frames larger than the pieces
// skipped through are taken whole.
TEST_F(StreamTest, SkippedFramesLeaveTheNextInPlace) {
    // At 400x300 the 4:4:4 frame takes 360000 bytes and the mono one 120000, so skipping is tried
    // with two quite different lengths.
    for (const char* colour : {"C444", "Cmono"}) {
        SCOPED_TRACE(colour);
        const std::string head = std::string("YUV4MPEG2 W400 H300 ") + colour + "\n";
        const Bytes headOnly = toBytes(head);
        const size_t bytes = tool::openY4m(sourceOf(headOnly))->format().frameBytes;
        std::string stream = head;
        for (const char fill : {'a', 'b', 'c'})
            stream += "FRAME\n" + std::string(bytes, fill);
        const Bytes in = toBytes(stream);
        auto reader = tool::openY4m(sourceOf(in));
        // The first frame is skipped, the second is read and must be all b, and the third is
        // skipped. A skip that was off by one byte would spoil the second payload or its FRAME
        // line.
        ASSERT_TRUE(reader->skipFrame());
        Bytes payload;
        ASSERT_TRUE(reader->readPayload(payload));
        EXPECT_EQ(payload, Bytes(bytes, 'b'));
        ASSERT_TRUE(reader->skipFrame());
        // Skipped frames count like read ones, so the frame numbers in later errors still match
        // the position in the stream.
        EXPECT_EQ(reader->framesRead(), 3);
        EXPECT_FALSE(reader->skipFrame());
        EXPECT_FALSE(reader->readPayload(payload));
    }
}

TEST_F(StreamTest, WriterFramesParametersAndBuildsMissingHeaders) {
    VideoInfo vi;
    vi.width = 2;
    vi.height = 2;
    vi.pixel_type = VideoInfo::CS_Y8;
    // The format is filled in by hand with no y4mHeader, which makes the writer build the header
    // from vi and the tag. No frame rate is set on vi, and the expected header then says F25:1.
    tool::StreamFormat format;
    format.vi = vi;
    format.y4m = true;
    format.pixfmt = "mono";
    Bytes out;
    auto sink = std::make_unique<VectorSink>(out);
    // The plain pointer is taken before the sink moves into the writer, and it stays valid only as
    // long as the writer keeps the sink.
    VectorSink* sinkSeen = sink.get();
    auto writer = tool::openWriter(std::move(sink), format);
    const uint8_t payload[4] = {1, 2, 3, 4};
    // Parameters are accepted with or without the leading blank, and both calls must give the line
    // "FRAME Ib" with a single blank.
    writer->writePayload(payload, "Ib");
    writer->writePayload(payload, " Ib");
    // A newline within the parameters would end the FRAME line early, and the reader would take
    // the rest for payload. The call must throw and leave nothing in the output, as the expected
    // text goes straight from the second frame to its end.
    EXPECT_THROW(writer->writePayload(payload, " Ib\nFRAME"), std::invalid_argument);
    writer->finish();
    EXPECT_EQ(sinkSeen->flushes, 1);
    std::string expected = "YUV4MPEG2 W2 H2 F25:1 Ip A0:0 Cmono\nFRAME Ib\n";
    // The payload is a literal of its own because a hex escape takes in every hex digit after it:
    // \x04 followed directly by FRAME would swallow the F.
    expected +=
        std::string("\x01\x02\x03\x04", 4) + "FRAME Ib\n" + std::string("\x01\x02\x03\x04", 4);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
}

std::string tempPath(const char* name) {
    return ::testing::TempDir() + "mottle_io_" + name;
}

TEST(ByteStreams, FileErrorsNameTheFile) {
    const std::string path = tempPath("write_only");
    // Opened for writing only, so any attempt to read from it fails, which gives a read error
    // without special hardware.
    std::FILE* writeOnly = std::fopen(path.c_str(), "wb");
    ASSERT_NE(writeOnly, nullptr);
    auto source = tool::fileSource(writeOnly, "in.y4m");
    uint8_t buffer[16];
    const std::string readError = errorOf([&] { source->read(buffer, sizeof buffer); });
    // rfind with position 0 tests for a prefix. The rest of the message is left open.
    EXPECT_EQ(readError.rfind("in.y4m: read failed", 0), 0u) << readError;
    // get() returns -1 at the end of the input, so a read error has to throw, or a broken file
    // would look like one that simply ended.
    EXPECT_EQ(errorOf([&] { source->get(); }).rfind("in.y4m: read failed", 0), 0u);
    // The test closes the file itself, so the source must not close it too.
    std::fclose(writeOnly);
    std::remove(path.c_str());

    // On Linux, writes to this device fail with ENOSPC, as on a full disk. Where it does not exist
    // the rest of the test is skipped.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    auto sink = tool::fileSink(full, "out.y4m");
    const Bytes big(1 << 20, 0x10);
    // stdio may hold data back, so the failure can show up in write or only in flush. Both calls
    // are in one lambda, and an error from either one is accepted.
    const std::string writeError = errorOf([&] {
        sink->write(big.data(), big.size());
        sink->flush();
    });
    EXPECT_EQ(writeError, std::string("out.y4m: write failed: ") + std::strerror(ENOSPC));
    std::fclose(full);
}

TEST(ByteStreams, FileSourceReadsToTheEnd) {
    const std::string path = tempPath("source");
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    // C requires a repositioning call between writing to a stream and reading from it. rewind does
    // that and also goes back to the first byte.
    std::rewind(f);
    auto source = tool::fileSource(f, "x");
    uint8_t buffer[8] = {};
    EXPECT_EQ(source->get(), 'a');
    // get() has already taken the a, so only two of the eight bytes asked for are left. A short
    // count is not an error, and the calls after it report the end as -1 and 0.
    EXPECT_EQ(source->read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(buffer[1], 'c');
    EXPECT_EQ(source->get(), -1);
    EXPECT_EQ(source->read(buffer, sizeof buffer), 0u);
    std::fclose(f);
    std::remove(path.c_str());
}

} // namespace
