// A small stub resolver for IPv4 host names: one A query over UDP to a DNS server the
// caller names, and an answer cache that honours each address's time to live and hands
// out the addresses of a name in turn. The e-mail sender finds its SMTP server with it.
//
// Any thread may call dnsquery; the query runs in the caller's thread without a lock, the
// cache and the transaction ids each have their own mutex. Limits: 4 addresses per name,
// names of 255 characters, datagrams of 512 bytes.
#pragma once

#include <cstddef>
#include <span>

#include "platform/types.h"

constexpr int DNS_MAX_ADDR = 4;        // addresses kept per name
constexpr size_t DNS_NAME_MAX = 256;   // name buffer, its NUL included
constexpr size_t DNS_MSG_MAX = 512;    // query buffer and datagram read
constexpr u16 DNS_PORT = 53;

// What the resolver hands out and the cache takes: a time to live and an address.
struct dns_answer {
  u32 ttl;   // seconds
  u32 addr;  // IPv4 as in the answer, network order
};

// Results of dnsquery besides a count.
constexpr int DNS_ERR_SOCKET = -1;
constexpr int DNS_ERR_BIND = -2;
constexpr int DNS_ERR_QUERY = -3;       // no query built (empty or unencodable name)
constexpr int DNS_ERR_SEND = -4;
constexpr int DNS_ERR_QUESTION = -5;    // a question of the answer has a bad name
constexpr int DNS_ERR_RCODE = -6;       // the server reported an error for this name
constexpr int DNS_ERR_RECORD = -7;      // an answer record has a bad name
constexpr int DNS_ERR_TIMEOUT = -100;

// Resolves name with the server at `server` (IPv4, host order). Unless send_only is set,
// a cached name answers at once with 1. Otherwise sends one A query and waits up to
// timeout_ms for a fitting answer (from the server's address, with the query's id, a
// response); returns the number of addresses it carried (1-4), which are cached. With
// want >= 1, out gets the address handed out this time and its remaining time to live.
// send_only: sends, sleeps one second, returns 0. Errors: the DNS_ERR_ values.
int dnsquery(u32 server, const char* name, int send_only, unsigned timeout_ms, dns_answer* out,
             int want);

// ---- the pieces, for tests and the fuzz target -------------------------------------------

// The A query for name into buf: its length, or 0 for an empty name, a name with an empty
// label or one over 63 characters, or one that does not fit size.
int dns_makequery(u16 id, u8* buf, size_t size, const char* name);

// Decodes the name at offset p of msg into out (capacity *outlen, the NUL included),
// following compression pointers (at most 128 of them). The bytes the name takes at p, and
// *outlen = its length; -1 for a label over 63 or holding a NUL, a name past the
// message's end or longer than out, or too many pointers.
int dns_copy_name(std::span<const u8> msg, size_t p, char* out, size_t* outlen);

// Reads one datagram as the answer to the query `id` for `name`. Results: -1 not an answer
// to this query (short, other id, not a response, cut inside a question); DNS_ERR_QUESTION,
// DNS_ERR_RCODE, DNS_ERR_RECORD; else the number of addresses found (0-4) into found, in
// the order of the answer, following CNAMEs from name. A record cut short ends the reading.
int dns_parse_answer(std::span<const u8> msg, u16 id, const char* name, dns_answer found[DNS_MAX_ADDR]);

// A fresh transaction id: random, never 0.
u16 dns_gettid(void);

// The cache. read: 1 and, with want >= 1, *out = the address of the name used least so far
// (its use counted) and its remaining seconds; 0 when the name is not cached. write: the
// name's entry with the first n (at most 4) answers replaces any older one; nothing for
// n <= 0. Both drop expired entries first.
int dns_cache_read(const char* name, dns_answer* out, int want);
void dns_cache_write(const char* name, const dns_answer* answers, int n);
