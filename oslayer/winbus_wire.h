/*
 * The window bus on the wire: what a program outside the lobby (a game
 * launcher, the external login program) needs to find the lobby's windows
 * and talk to them. Plain C, no dependencies beyond <stdint.h>.
 *
 * Folder
 *   $KIVO_BUS_DIR when set and not empty; else $XDG_RUNTIME_DIR/kivo-bus;
 *   else /tmp/kivo-bus-<uid>. Mode 0700, owned by the user; a folder owned
 *   by someone else, or anything but a folder there, is not used. Where the
 *   second or third is not used, the folder is the user's own
 *   $XDG_CACHE_HOME/kivo-bus (else ~/.cache/kivo-bus); where the first is
 *   not used, there is no bus.
 *
 * Windows
 *   A window is a listening SOCK_SEQPACKET Unix socket in that folder named
 *       "w" <pid> "-" <tag> "~" <class> "~" <title>
 *   <pid> is the owner's process id in decimal, <tag> 1 to 16 lowercase hex
 *   digits that make the name unique, <class> and <title> the UTF-8 bytes of
 *   the window's class and title, where the bytes 0x00-0x1F, 0x7F, '%', '/'
 *   and '~' are written as '%' and two uppercase hex digits.
 *   Names starting with '.' are sockets being set up: skip them. To create
 *   a window, bind and listen under a '.' name, then rename it to its final
 *   name, so that no finder sees it before it accepts connections.
 *   Finding a window compares class and title without regard to ASCII case;
 *   an empty part matches anything. A socket that refuses a connection
 *   belongs to a dead program and may be unlinked by whoever finds it.
 *   A path longer than sun_path can be reached through /proc/self/fd/<n> of
 *   an O_PATH descriptor of the socket file.
 *
 * Messages
 *   One connection carries one request frame. A "send" is answered with one
 *   "reply" frame on the same connection, whose lparam is the result; a
 *   "post" gets no answer. The window closes the connection afterwards.
 *   Frames are little-endian: a 56-byte header, then data_length bytes of
 *   data. WM_COPYDATA travels as message 0x4A with dwdata = the record's
 *   code and the record as data; lparam is then 0.
 *
 *   offset size field
 *    0      4   magic        KIVO_BUS_MAGIC
 *    4      4   kind         KIVO_BUS_KIND_*
 *    8      8   sequence     chosen by the sender; a reply repeats it
 *   16      4   message      message number
 *   20      4   reserved     0
 *   24      8   wparam
 *   32      8   lparam       (signed; in a reply: the result)
 *   40      8   dwdata       WM_COPYDATA's code
 *   48      4   data_length  at most KIVO_BUS_MAX_DATA; 0 in a reply
 *   52      4   reserved     0
 *
 *   A frame whose size, magic, kind, reserved fields or length do not agree
 *   is dropped unanswered, and so is a frame from another user.
 *
 * Registered messages
 *   The number of a registered message name is 0xC000 + (FNV-1a 32 over the
 *   name's UTF-8 bytes with A-Z lowered) mod 0x4000: the same in every
 *   process, and never one of the fixed numbers below 0xC000.
 */
#ifndef KIVO_WINBUS_WIRE_H
#define KIVO_WINBUS_WIRE_H

#include <stdint.h>

#define KIVO_BUS_MAGIC 0x5342564Bu /* "KVBS" */
#define KIVO_BUS_KIND_SEND 1u
#define KIVO_BUS_KIND_POST 2u
#define KIVO_BUS_KIND_REPLY 3u
#define KIVO_BUS_HEADER_SIZE 56u
#define KIVO_BUS_MAX_DATA 65536u
#define KIVO_BUS_NAME_SEPARATOR '~'

/* Message numbers with a fixed meaning. */
#define KIVO_BUS_MSG_DESTROY 0x0002u
#define KIVO_BUS_MSG_PAINT 0x000Fu
#define KIVO_BUS_MSG_CLOSE 0x0010u
#define KIVO_BUS_MSG_COPYDATA 0x004Au
#define KIVO_BUS_MSG_COMMAND 0x0111u
#define KIVO_BUS_MSG_USER 0x0400u
#define KIVO_BUS_MSG_REGISTERED_FIRST 0xC000u
#define KIVO_BUS_MSG_REGISTERED_LAST 0xFFFFu

struct kivo_bus_header {
    uint32_t magic;
    uint32_t kind;
    uint64_t sequence;
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
    uint64_t dwdata;
    uint32_t data_length;
};

static inline void kivo_bus_put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

static inline void kivo_bus_put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

static inline uint32_t kivo_bus_get32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

static inline uint64_t kivo_bus_get64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

/* Writes the 56 header bytes (reserved fields zero). */
static inline void kivo_bus_encode_header(unsigned char out[KIVO_BUS_HEADER_SIZE], const struct kivo_bus_header* h) {
    kivo_bus_put32(out + 0, h->magic);
    kivo_bus_put32(out + 4, h->kind);
    kivo_bus_put64(out + 8, h->sequence);
    kivo_bus_put32(out + 16, h->message);
    kivo_bus_put32(out + 20, 0);
    kivo_bus_put64(out + 24, h->wparam);
    kivo_bus_put64(out + 32, (uint64_t)h->lparam);
    kivo_bus_put64(out + 40, h->dwdata);
    kivo_bus_put32(out + 48, h->data_length);
    kivo_bus_put32(out + 52, 0);
}

/* Reads a received frame of `size` bytes. Returns 0 when it is a sound
 * frame (header and data_length agree with size), -1 otherwise. The kind is
 * not judged here: the receiver knows which kinds it expects. */
static inline int kivo_bus_decode_header(const unsigned char* frame, uint64_t size, struct kivo_bus_header* h) {
    if (size < KIVO_BUS_HEADER_SIZE)
        return -1;
    h->magic = kivo_bus_get32(frame + 0);
    h->kind = kivo_bus_get32(frame + 4);
    h->sequence = kivo_bus_get64(frame + 8);
    h->message = kivo_bus_get32(frame + 16);
    h->wparam = kivo_bus_get64(frame + 24);
    h->lparam = (int64_t)kivo_bus_get64(frame + 32);
    h->dwdata = kivo_bus_get64(frame + 40);
    h->data_length = kivo_bus_get32(frame + 48);
    if (h->magic != KIVO_BUS_MAGIC || kivo_bus_get32(frame + 20) != 0 || kivo_bus_get32(frame + 52) != 0)
        return -1;
    if (h->data_length > KIVO_BUS_MAX_DATA || (uint64_t)h->data_length != size - KIVO_BUS_HEADER_SIZE)
        return -1;
    return 0;
}

/* The number of a registered message; `name` is UTF-8, `length` bytes. */
static inline uint32_t kivo_bus_register_message(const char* name, uint64_t length) {
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c >= 'A' && c <= 'Z')
            c = (unsigned char)(c - 'A' + 'a');
        h ^= c;
        h *= 16777619u;
    }
    return KIVO_BUS_MSG_REGISTERED_FIRST + (h % 0x4000u);
}

#endif /* KIVO_WINBUS_WIRE_H */
