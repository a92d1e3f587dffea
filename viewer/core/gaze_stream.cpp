/*
 * Carries eye-tracker samples and named events between processes as MessagePack maps over ZeroMQ,
 * and turns received payloads back into records or JSON text. One table of field names, offsets
 * and kinds drives both encodeSample and decodeSample, so keys and widths agree both ways.
 * Publisher::sample and Publisher::event only fill slots of a fixed ring under a mutex. A sender
 * thread started by the constructor encodes queued samples and sends what is queued once flush,
 * event or destruction wakes it. chooseEndpoint picks the address, making and checking a per-user
 * directory for an ipc socket before Publisher::open binds there.
 */
#include "gaze_stream.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include <msgpack.hpp>
#include <zmq.hpp>

namespace gaze_stream {

namespace {

// The wire width of a record field: encodeSample picks the packer call from it, and decodeSample
// accepts a value only if it fits.
enum class Kind { U64, U16, U8, F32 };

// A field is reached by its byte offset into T_RESULTS_STRUCT and copied with memcpy, so one loop
// serves every member whatever its type.
struct SampleField {
    std::string_view name;
    size_t offset;
    Kind kind;
};

// #name makes the map key the member's own name, so renaming a member changes the wire key.
#define OCUVIA_FIELD(name, kind) SampleField{#name, offsetof(T_RESULTS_STRUCT, name), Kind::kind}
// Token pasting gives 19 fields per eye, leftAux1 to leftPupilFound; with frameCount, reportId and
// trigger the table holds 41 fields.
#define OCUVIA_EYE_FIELDS(eye)                                                                                  \
    OCUVIA_FIELD(eye##Aux1, U16), OCUVIA_FIELD(eye##Aux2, U16), OCUVIA_FIELD(eye##GlintX, F32),                 \
        OCUVIA_FIELD(eye##GlintY, F32), OCUVIA_FIELD(eye##PupilX, F32), OCUVIA_FIELD(eye##PupilY, F32),         \
        OCUVIA_FIELD(eye##PupilWidth, F32), OCUVIA_FIELD(eye##PupilHeight, F32), OCUVIA_FIELD(eye##GazeX, F32), \
        OCUVIA_FIELD(eye##GazeY, F32), OCUVIA_FIELD(eye##ScreenX, F32), OCUVIA_FIELD(eye##ScreenY, F32),        \
        OCUVIA_FIELD(eye##Aux3, F32), OCUVIA_FIELD(eye##Azimuth, F32), OCUVIA_FIELD(eye##Elevation, F32),       \
        OCUVIA_FIELD(eye##Longitude, F32), OCUVIA_FIELD(eye##Latitude, F32), OCUVIA_FIELD(eye##Tracked, U8),    \
        OCUVIA_FIELD(eye##PupilFound, U8)

// Every field of the record but the reserved bytes, in the record's order.
const std::array kSampleFields{OCUVIA_FIELD(frameCount, U64), OCUVIA_FIELD(reportId, U16), OCUVIA_EYE_FIELDS(left),
                               OCUVIA_EYE_FIELDS(right), OCUVIA_FIELD(trigger, U8)};

#undef OCUVIA_EYE_FIELDS
#undef OCUVIA_FIELD

// This key follows the record's fields in every sample and is given to every event; decodeSample
// handles it apart from the table.
constexpr std::string_view kHostTimeKey = "hostTime";

// msgpack's packer writes into anything with write(); this one appends to a
// vector that keeps its storage from message to message.
struct VectorWriter {
    // The caller clears the vector first; each write appends in the order the packer produces.
    std::vector<char> &out;
    void write(const char *data, size_t size) { out.insert(out.end(), data, data + size); }
};

using Packer = msgpack::packer<VectorWriter>;

// Floats go out as MessagePack floats, always: msgpack's own packer turns a
// whole-numbered one into an integer, which loses -0 and hands a reader
// that dispatches on type an integer where the record holds a float.
void packFloat32(std::vector<char> &out, float value) {
    // 0xca is MessagePack's float 32 marker, followed by the four bytes most significant first.
    // These bytes go into out between the packer's own writes, which land in the same vector as
    // they are made, so the order holds.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    out.push_back(static_cast<char>(0xca));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xff));
}

void packFloat64(std::vector<char> &out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // 0xcb marks a float 64, followed by its eight bytes, most significant first.
    out.push_back(static_cast<char>(0xcb));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xff));
}

void packKey(Packer &packer, std::string_view key) {
    // The header with the length comes first, then the bytes. String values use it too, so keys
    // and values share one form.
    packer.pack_str(static_cast<uint32_t>(key.size()));
    packer.pack_str_body(key.data(), static_cast<uint32_t>(key.size()));
}

template <typename T>
T fieldValue(const T_RESULTS_STRUCT &sample, size_t offset) {
    // Copies sizeof(T) bytes from the offset, so the caller must pass the T that matches the
    // field's Kind; setField has the same rule.
    T value;
    std::memcpy(&value, reinterpret_cast<const char *>(&sample) + offset, sizeof value);
    return value;
}

template <typename T>
void setField(T_RESULTS_STRUCT &sample, size_t offset, T value) {
    std::memcpy(reinterpret_cast<char *>(&sample) + offset, &value, sizeof value);
}

void packValue(Packer &packer, std::vector<char> &out, const Value &value) {
    // The last alternative, a list of xy pairs, goes out as an array of two-element arrays. Every
    // double, alone or in a list, is written as a float 64.
    std::visit(
        [&packer, &out](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                packer.pack_nil();
            } else if constexpr (std::is_same_v<T, bool>) {
                if (v)
                    packer.pack_true();
                else
                    packer.pack_false();
            } else if constexpr (std::is_same_v<T, int64_t>) {
                packer.pack_int64(v);
            } else if constexpr (std::is_same_v<T, uint64_t>) {
                packer.pack_uint64(v);
            } else if constexpr (std::is_same_v<T, double>) {
                packFloat64(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                packKey(packer, v);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                packer.pack_array(static_cast<uint32_t>(v.size()));
                for (double d : v) packFloat64(out, d);
            } else {
                packer.pack_array(static_cast<uint32_t>(v.xy.size()));
                for (const auto &[x, y] : v.xy) {
                    packer.pack_array(2);
                    packFloat64(out, x);
                    packFloat64(out, y);
                }
            }
        },
        value);
}

bool numberOf(const msgpack::object &o, double &out) {
    // Any numeric type counts, and an integer above 2^53 loses its low bits. For anything else out
    // is left untouched, which keeps hostTime NaN.
    switch (o.type) {
    case msgpack::type::POSITIVE_INTEGER: out = static_cast<double>(o.via.u64); return true;
    case msgpack::type::NEGATIVE_INTEGER: out = static_cast<double>(o.via.i64); return true;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: out = o.via.f64; return true;
    default: return false;
    }
}

bool unsignedOf(const msgpack::object &o, uint64_t &out) {
    // Only non-negative integers pass: a negative number or a float fails, so the field keeps the
    // zero decodeSample started from.
    if (o.type != msgpack::type::POSITIVE_INTEGER) return false;
    out = o.via.u64;
    return true;
}

// Length of the well-formed UTF-8 sequence at text[i] (no overlong forms,
// surrogates or code points past U+10FFFF), 0 when there is none.
size_t utf8Length(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    // Lead bytes 0xc0, 0xc1, 0xf5 and up, and bare continuation bytes, reach the final branch and
    // give 0. Raising low after 0xe0 and 0xf0 refuses overlong forms. Lowering high after 0xed
    // refuses surrogates, and after 0xf4 refuses code points past U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // i is below text.size(), so the subtraction cannot wrap; a sequence cut short by the end of
    // text gives 0.
    if (text.size() - i < length || at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((at(i + k) & 0xc0) != 0x80) return 0;
    return length;
}

// A string from the wire as JSON: bytes that are no UTF-8 become U+FFFD, so
// that a line stays valid JSON whatever a publisher sent.
void appendJsonString(std::string &out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8Length(text, i);
        const char c = text[i];
        // Only the lead byte is replaced and skipped, and the next byte is tried afresh, so the
        // two bytes E2 82 at the end become two U+FFFD escapes.
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
}

// Recurses through arrays and maps; the nesting depth is bounded by the limit decode enforces.
void appendJson(std::string &out, const msgpack::object &o) {
    char number[32];
    switch (o.type) {
    case msgpack::type::NIL: out += "null"; break;
    case msgpack::type::BOOLEAN: out += o.via.boolean ? "true" : "false"; break;
    case msgpack::type::POSITIVE_INTEGER:
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(o.via.u64));
        out += number;
        break;
    case msgpack::type::NEGATIVE_INTEGER:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(o.via.i64));
        out += number;
        break;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        // JSON has no NaN or infinity, so those become null.
        if (!std::isfinite(o.via.f64)) {
            out += "null";
        } else {
            // As few digits as read back the same number, in the width sent.
            const auto written = o.type == msgpack::type::FLOAT32
                                     ? std::to_chars(number, number + sizeof number, static_cast<float>(o.via.f64))
                                     : std::to_chars(number, number + sizeof number, o.via.f64);
            *written.ptr = '\0';
            out += number;
        }
        break;
    case msgpack::type::STR: appendJsonString(out, std::string_view(o.via.str.ptr, o.via.str.size)); break;
    case msgpack::type::BIN:
        out += '"';
        // Binary data becomes a string with two lowercase hex digits per byte.
        for (uint32_t i = 0; i < o.via.bin.size; ++i) {
            std::snprintf(number, sizeof number, "%02x", static_cast<unsigned char>(o.via.bin.ptr[i]));
            out += number;
        }
        out += '"';
        break;
    case msgpack::type::ARRAY:
        out += '[';
        for (uint32_t i = 0; i < o.via.array.size; ++i) {
            if (i != 0) out += ',';
            appendJson(out, o.via.array.ptr[i]);
        }
        out += ']';
        break;
    case msgpack::type::MAP:
        out += '{';
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
            if (i != 0) out += ',';
            const msgpack::object &key = o.via.map.ptr[i].key;
            // A key that is not a string becomes "": toJson with no data decodes nothing and
            // returns an empty string. Several such keys give repeated "" keys.
            if (key.type == msgpack::type::STR)
                appendJsonString(out, std::string_view(key.via.str.ptr, key.via.str.size));
            else
                appendJsonString(out, toJson(nullptr, 0));
            out += ':';
            appendJson(out, o.via.map.ptr[i].val);
        }
        out += '}';
        break;
    // Extension types, and any other type, become null.
    default: out += "null"; break;
    }
}

// Decoding refuses what a stream never holds and what would cost a reader
// dear: deep nesting and huge declared sizes.
msgpack::unpack_limit decodeLimits() { return msgpack::unpack_limit(4096, 4096, 1 << 20, 1 << 20, 1 << 20, 16); }

// The limits allow arrays and maps of up to 4096 entries, strings, binary and extension data of up
// to 1 MiB each, and nesting 16 deep.
bool decode(const void *data, size_t size, msgpack::object_handle &handle) {
    // Null or empty input is refused before unpacking, and any exception from malformed data or a
    // broken limit becomes false.
    if (data == nullptr || size == 0) return false;
    try {
        handle = msgpack::unpack(static_cast<const char *>(data), size, nullptr, nullptr, decodeLimits());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace

double hostNow() {
    // Monotonic time counts seconds from an unspecified point rather than wall-clock time, so only
    // differences between readings mean anything.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const std::vector<std::string_view> &sampleKeys() {
    // Built once, on the first call; the views point into the table's string literals, which last
    // for the whole program.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> names;
        for (const SampleField &f : kSampleFields) names.push_back(f.name);
        return names;
    }();
    return keys;
}

std::string ensurePrivateDirectory(const std::string &path) {
    // mkdir uses mode 0700, masked by the umask; a directory that is already there is accepted and
    // checked like a new one.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + path + ": " + std::strerror(errno);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test.
    if (::lstat(path.c_str(), &info) != 0) return "cannot look at " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return path + " is not a directory";
    if (info.st_uid != ::geteuid()) return path + " belongs to another user";
    // Group or other permission bits are removed, not refused. An empty result means the directory
    // is ready.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return "cannot make " + path + " private: " + std::strerror(errno);
    return {};
}

DirectoryCheck checkPrivateDirectory(const std::string &path) {
    DirectoryCheck check;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // missing tells the caller the directory may simply be created. Any other failure, or a
        // directory of the wrong kind, owner or mode, only fills problem. An empty problem means
        // every check passed.
        check.missing = errno == ENOENT;
        check.problem = "cannot look at " + path + ": " + std::strerror(errno);
    } else if (!S_ISDIR(info.st_mode)) {
        check.problem = path + " is not a directory";
    } else if (info.st_uid != ::geteuid()) {
        check.problem = path + " belongs to another user";
    } else if ((info.st_mode & 077) != 0) {
        check.problem = path + " is open to other users";
    }
    return check;
}

Endpoint locateEndpoint(const char *streamVariable, const char *runtimeDirectory) {
    Endpoint endpoint;
    // A non-empty address string wins: "off" turns publishing off, and anything else is used as
    // the address as it is, with no directory to check.
    if (streamVariable != nullptr && *streamVariable != '\0') {
        if (std::string_view(streamVariable) == "off")
            endpoint.off = true;
        else
            endpoint.address = streamVariable;
        return endpoint;
    }
    struct stat info {};
    if (runtimeDirectory != nullptr && runtimeDirectory[0] == '/' && ::stat(runtimeDirectory, &info) == 0 &&
        S_ISDIR(info.st_mode))
        endpoint.directory = std::string(runtimeDirectory) + "/ocuvia";
    else
        endpoint.directory = "/tmp/ocuvia-" + std::to_string(::geteuid());
    endpoint.address = "ipc://" + endpoint.directory + "/stream";
    return endpoint;
}

Endpoint chooseEndpoint(const char *streamVariable, const char *runtimeDirectory) {
    Endpoint endpoint = locateEndpoint(streamVariable, runtimeDirectory);
    // An explicit address has no directory, so nothing on disk is made or checked.
    if (endpoint.directory.empty()) return endpoint;
    std::string problem = ensurePrivateDirectory(endpoint.directory);
    if (!problem.empty()) {
        // A directory that cannot be made private turns the stream off and keeps the reason in
        // problem, instead of binding there.
        endpoint.off = true;
        endpoint.address.clear();
        endpoint.problem = std::move(problem);
    }
    return endpoint;
}

void encodeSample(const T_RESULTS_STRUCT &sample, double hostTime, std::vector<char> &out) {
    out.clear();
    VectorWriter writer{out};
    Packer packer(writer);
    // 41 table fields plus hostTime. The entry count is written first, so every field is written,
    // zeros included.
    packer.pack_map(static_cast<uint32_t>(kSampleFields.size() + 1));
    for (const SampleField &f : kSampleFields) {
        packKey(packer, f.name);
        switch (f.kind) {
        case Kind::U64: packer.pack_uint64(fieldValue<uint64_t>(sample, f.offset)); break;
        case Kind::U16: packer.pack_uint16(fieldValue<uint16_t>(sample, f.offset)); break;
        case Kind::U8: packer.pack_uint8(fieldValue<uint8_t>(sample, f.offset)); break;
        // Integers go through the packer, while floats go through packFloat32 straight into out.
        case Kind::F32: packFloat32(out, fieldValue<float>(sample, f.offset)); break;
        }
    }
    packKey(packer, kHostTimeKey);
    packFloat64(out, hostTime);
}

void encodeEvent(std::string_view kind, double hostTime, std::optional<uint64_t> frameCount, const Fields &fields,
                 std::vector<char> &out) {
    out.clear();
    VectorWriter writer{out};
    Packer packer(writer);
    // Three fixed keys come first: event with the kind, hostTime, and frameCount (nil when
    // absent). The fields follow in their order, and a field named like a fixed key is written as
    // a second entry.
    packer.pack_map(static_cast<uint32_t>(fields.size() + 3));
    packKey(packer, "event");
    packKey(packer, kind);
    packKey(packer, kHostTimeKey);
    packFloat64(out, hostTime);
    packKey(packer, "frameCount");
    if (frameCount)
        packer.pack_uint64(*frameCount);
    else
        packer.pack_nil();
    for (const auto &[key, value] : fields) {
        packKey(packer, key);
        packValue(packer, out, value);
    }
}

bool decodeSample(const void *data, size_t size, T_RESULTS_STRUCT &sample, double &hostTime) {
    msgpack::object_handle handle;
    // Only a failed decode, or a top-level value that is not a map, gives false. Any map is
    // accepted, so a payload with none of the keys yields an all-zero record.
    if (!decode(data, size, handle) || handle.get().type != msgpack::type::MAP) return false;
    // The record is reset first, so a field that is missing or has an unfit value reads as zero,
    // and hostTime reads as NaN.
    sample = T_RESULTS_STRUCT{};
    hostTime = std::nan("");
    const msgpack::object_map &map = handle.get().via.map;
    for (uint32_t i = 0; i < map.size; ++i) {
        const msgpack::object &key = map.ptr[i].key;
        const msgpack::object &value = map.ptr[i].val;
        // Keys that are not strings are skipped, as are names not in the table.
        if (key.type != msgpack::type::STR) continue;
        const std::string_view name(key.via.str.ptr, key.via.str.size);
        if (name == kHostTimeKey) {
            numberOf(value, hostTime);
            continue;
        }
        // This is a linear search over the 41 names. When a key repeats, each valid value
        // overwrites the earlier one.
        for (const SampleField &f : kSampleFields) {
            if (f.name != name) continue;
            uint64_t whole = 0;
            double number = 0;
            switch (f.kind) {
            case Kind::U64:
                if (unsignedOf(value, whole)) setField<uint64_t>(sample, f.offset, whole);
                break;
            case Kind::U16:
                // An integer that does not fit, such as 300 for a one-byte field, leaves the field
                // at zero.
                if (unsignedOf(value, whole) && whole <= UINT16_MAX)
                    setField<uint16_t>(sample, f.offset, static_cast<uint16_t>(whole));
                break;
            case Kind::U8:
                if (unsignedOf(value, whole) && whole <= UINT8_MAX)
                    setField<uint8_t>(sample, f.offset, static_cast<uint8_t>(whole));
                break;
            case Kind::F32:
                // Any number, integer or float, is narrowed to float.
                if (numberOf(value, number)) setField<float>(sample, f.offset, static_cast<float>(number));
                break;
            }
            break;
        }
    }
    return true;
}

std::string toJson(const void *data, size_t size) {
    msgpack::object_handle handle;
    // Gives an empty string for null, empty or undecodable input; otherwise one line of JSON with
    // no newline.
    if (!decode(data, size, handle)) return {};
    std::string out;
    appendJson(out, handle.get());
    return out;
}

// --- sockets ---------------------------------------------------------------

// The sender's queue: a ring of fixed slots. A sample slot holds the record
// itself (encoded on the sender thread); an event slot its encoded map,
// made on the caller's thread (events are rare).
struct Publisher::State {
    // A sample slot keeps the raw record and its time, so encoding waits for the sender thread; an
    // event slot keeps its topic and finished payload.
    struct Slot {
        bool isEvent = false;
        T_RESULTS_STRUCT sample{};
        double hostTime = 0;
        std::string topic;
        std::vector<char> payload;
    };

    zmq::context_t context{1};
    zmq::socket_t socket{context, zmq::socket_type::pub};

    std::mutex mutex;
    std::condition_variable wake;
    // The ring is sized once and claim never grows it, so a burst beyond kSendQueueSlots is
    // dropped.
    std::vector<Slot> slots = std::vector<Slot>(kSendQueueSlots);
    size_t head = 0;   // the next slot to send
    size_t count = 0;  // slots queued
    // flushed asks the sender to send what is queued; stopping asks it to finish once the queue is
    // empty.
    bool flushed = false;
    bool stopping = false;
    // Counts messages refused because the ring was full, since the publisher opened.
    uint64_t dropped = 0;
    std::thread sender;

    // Claims the next slot, or null when the queue is full. Under `mutex`.
    Slot *claim() {
        // A full ring refuses the newest message and keeps the ones already queued.
        if (count == slots.size()) {
            ++dropped;
            return nullptr;
        }
        // Takes the slot just past the last queued one, wrapping: with 4 slots, head 3 and count
        // 2, it is slot 1.
        Slot &slot = slots[(head + count) % slots.size()];
        ++count;
        return &slot;
    }

    void send(std::string_view topic, const std::vector<char> &payload, bool &broken) {
        // Once a send has failed, the rest of this run skips sending, but the slots are still
        // given back.
        if (broken) return;
        try {
            // A PUB socket drops rather than blocks; dontwait makes sure.
            socket.send(zmq::const_buffer(topic.data(), topic.size()),
                        zmq::send_flags::sndmore | zmq::send_flags::dontwait);
            // The topic frame goes first with sndmore, so subscribers filter on it; the payload is
            // the last frame.
            socket.send(zmq::const_buffer(payload.data(), payload.size()), zmq::send_flags::dontwait);
        } catch (const zmq::error_t &) {
            // The context is going away: nothing more is sent.
            broken = true;
        }
    }

    void run() {
        std::vector<char> payload;
        payload.reserve(1024);
        bool broken = false;
        std::unique_lock lock(mutex);
        for (;;) {
            // Woken by flush, event or the destructor; a wake-up with nothing queued and no stop
            // keeps waiting.
            wake.wait(lock, [this] { return (flushed && count > 0) || stopping; });
            // The thread leaves only when nothing is queued, so messages queued before the
            // destructor still go out.
            if (count == 0 && stopping) return;
            flushed = false;
            // The slots up to here are the sender's until it gives them
            // back; the caller queues behind them meanwhile.
            const size_t taking = count;
            // Sending happens without the lock, so sample and event keep queuing. They claim slots
            // after head + count, which the sender does not touch.
            lock.unlock();
            for (size_t k = 0; k < taking; ++k) {
                Slot &slot = slots[(head + k) % slots.size()];
                if (slot.isEvent) {
                    send(slot.topic, slot.payload, broken);
                    // Frees the event's buffer now rather than keeping it until the slot is
                    // reused.
                    slot.payload = {};
                } else {
                    // Encoded here, off the caller's thread, into one vector reused for every
                    // sample.
                    encodeSample(slot.sample, slot.hostTime, payload);
                    send(kSampleTopic, payload, broken);
                }
            }
            lock.lock();
            // The sent slots are given back only now, under the lock, so claim could not reuse
            // them while they were being read.
            head = (head + taking) % slots.size();
            count -= taking;
            // Messages queued during the send go out in the next round without another flush.
            if (count > 0) flushed = true;
        }
    }
};

Publisher::Publisher(std::unique_ptr<State> state) : state_(std::move(state)) {
    // last_endpoint is the address as bound, and it is read before the sender thread can use the
    // socket.
    endpoint_ = state_->socket.get(zmq::sockopt::last_endpoint);
    // The thread gets the State's raw pointer; the destructor joins it before state_ is freed.
    state_->sender = std::thread([state = state_.get()] { state->run(); });
}

Publisher::~Publisher() {
    {
        const std::lock_guard lock(state_->mutex);
        // flushed is set as well, and the thread drains everything still queued before it returns.
        state_->stopping = true;
        state_->flushed = true;
    }
    state_->wake.notify_one();
    state_->sender.join();
    // The last events (a recording stopped as the viewer closes) reach the
    // subscribers that are there; nobody holds the program up for longer.
    try {
        // Linger was 0 from open. From here, up to 100 ms may be spent handing over unsent frames
        // when the context closes.
        state_->socket.set(zmq::sockopt::linger, 100);
    } catch (const zmq::error_t &) {
    }
}

// Whether a program answers at an ipc endpoint's socket. ZeroMQ binds over
// a socket file that is there, live or not, which would take the stream from
// a viewer still publishing and leave its listeners a dead file once the
// newcomer closes; a file nobody answers at is left from one that ended.
bool ipcEndpointAnswers(const std::string &address) {
    constexpr std::string_view kScheme = "ipc://";
    // Only ipc addresses are probed; for any other scheme the bind itself decides.
    if (!address.starts_with(kScheme)) return false;
    std::string path = address.substr(kScheme.size());
    sockaddr_un where{};
    // An empty path, or one too long for sun_path, is not probed.
    if (path.empty() || path.size() >= sizeof where.sun_path) return false;
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.data(), path.size());
    // In an abstract name, the leading @ becomes a zero byte.
    if (path[0] == '@') where.sun_path[0] = '\0';  // ZeroMQ's spelling of an abstract name
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    // The length counts only the path's bytes, with no terminating zero, since an abstract name's
    // length is part of the name.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    // Success means some process is listening there. A missing file, or a stale socket file whose
    // connect is refused, gives false.
    const bool answers = ::connect(probe, reinterpret_cast<const sockaddr *>(&where), length) == 0;
    ::close(probe);
    return answers;
}

std::unique_ptr<Publisher> Publisher::open(const std::string &address, std::string &error) {
    // An endpoint that still answers is refused before bind, which would otherwise take over its
    // socket file.
    if (ipcEndpointAnswers(address)) {
        error = "cannot publish on " + address + ": another program (another OcuviaViewer?) publishes there";
        return nullptr;
    }
    try {
        auto state = std::make_unique<State>();
        // Options are set before bind so they hold for the bound socket; linger stays 0 until the
        // destructor raises it.
        state->socket.set(zmq::sockopt::sndhwm, kHighWaterMark);
        state->socket.set(zmq::sockopt::linger, 0);
        state->socket.bind(address);
        return std::unique_ptr<Publisher>(new Publisher(std::move(state)));
    } catch (const zmq::error_t &e) {
        error = "cannot publish on " + address + ": " + e.what();
        return nullptr;
    } catch (const std::system_error &e) {
        error = "cannot publish on " + address + ": " + e.what();
        return nullptr;
    }
}

void Publisher::sample(const T_RESULTS_STRUCT &sample, double hostTime) {
    const std::lock_guard lock(state_->mutex);
    // Under the lock, the call only copies the record. Nothing wakes the sender, so samples wait
    // for the next flush or event.
    State::Slot *slot = state_->claim();
    // A full ring drops this sample without a word; dropped() counts it.
    if (slot == nullptr) return;
    slot->isEvent = false;
    slot->sample = sample;
    slot->hostTime = hostTime;
}

void Publisher::event(std::string_view kind, double hostTime, std::optional<uint64_t> frameCount,
                      const Fields &fields) {
    std::vector<char> payload;
    // Encoded before the lock is taken, so the sender and other callers are not held up by the
    // work.
    encodeEvent(kind, hostTime, frameCount, fields, payload);
    std::string topic(kEventTopicPrefix);
    // The topic is the prefix followed by the kind, so subscribers can take all events by the
    // prefix alone.
    topic.append(kind);
    {
        const std::lock_guard lock(state_->mutex);
        State::Slot *slot = state_->claim();
        if (slot != nullptr) {
            slot->isEvent = true;
            slot->topic = std::move(topic);
            slot->payload = std::move(payload);
        }
        // Set even when the event was dropped, so the sender still sends what is queued.
        state_->flushed = true;
    }
    state_->wake.notify_one();
}

void Publisher::flush() {
    {
        const std::lock_guard lock(state_->mutex);
        // An empty queue does not wake the sender.
        if (state_->count == 0) return;
        state_->flushed = true;
    }
    state_->wake.notify_one();
}

uint64_t Publisher::dropped() const {
    const std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

struct Subscriber::Socket {
    zmq::context_t context{1};
    zmq::socket_t socket{context, zmq::socket_type::sub};
};

Subscriber::Subscriber(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

Subscriber::~Subscriber() = default;

std::unique_ptr<Subscriber> Subscriber::connect(const std::string &address, bool samples, bool events,
                                                std::string &error) {
    try {
        auto socket = std::make_unique<Socket>();
        // rcvhwm bounds the messages held for this subscriber, and maxmsgsize makes ZeroMQ refuse
        // any larger message.
        socket->socket.set(zmq::sockopt::rcvhwm, kHighWaterMark);
        socket->socket.set(zmq::sockopt::maxmsgsize, kMaxMessageSize);
        socket->socket.set(zmq::sockopt::linger, 0);
        // Subscriptions match topic prefixes. With neither flag set nothing is subscribed, and
        // receive never returns a message.
        if (samples) socket->socket.set(zmq::sockopt::subscribe, kSampleTopic);
        if (events) socket->socket.set(zmq::sockopt::subscribe, kEventTopicPrefix);
        socket->socket.connect(address);
        return std::unique_ptr<Subscriber>(new Subscriber(std::move(socket)));
    } catch (const zmq::error_t &e) {
        error = "cannot listen on " + address + ": " + e.what();
        return nullptr;
    }
}

std::optional<Message> Subscriber::receive(int timeoutMs) {
    try {
        zmq::pollitem_t item{static_cast<void *>(socket_->socket), 0, ZMQ_POLLIN, 0};
        // Waits up to timeoutMs for a message; a timeout or an error gives nothing.
        if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0) return std::nullopt;
        zmq::message_t topic;
        if (!socket_->socket.recv(topic, zmq::recv_flags::dontwait)) return std::nullopt;
        Message message{topic.to_string(), {}};
        // Every message the viewer sends has a second frame; one without is
        // not this stream's, and is handed on with no payload.
        while (topic.more()) {
            zmq::message_t part;
            // A multipart message arrives whole, so this blocking read does not wait. Each frame
            // is read, so that the next call starts at a new message.
            if (!socket_->socket.recv(part, zmq::recv_flags::none)) break;
            // Only the first frame after the topic is kept; any later frames are read and
            // discarded.
            if (message.payload.empty())
                message.payload.assign(static_cast<const char *>(part.data()),
                                       static_cast<const char *>(part.data()) + part.size());
            topic = std::move(part);
        }
        return message;
    } catch (const zmq::error_t &) {
        // Any ZeroMQ error gives nothing, just as a timeout does.
        return std::nullopt;
    }
}

}  // namespace gaze_stream
