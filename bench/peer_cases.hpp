// The peers' chunked cases: ICU and iconv on the same chunks as the library,
// each compiled in only when the build found it (peers.hpp).
#pragma once

#include <string>
#include <vector>

#include "corpus.hpp"

namespace kelu::bench {

// A note for each peer the build left out.
void note_absent_peers(std::vector<std::string> &notes);

// The peers' windows-1256, as the compiled-in peers map it; empty when none is.
code_page_test peer_code_page();

// Registers the peers' cases of one conversion of `corpus` under `prefix`
// (utf8/<corpus>/ and so on), in the table's order. The code-page cases only
// where the corpus has a windows-1256 form.
void register_utf8_peers(const std::string &prefix, const text_corpus *corpus);
void register_decode_peers(const std::string &prefix, const text_corpus *corpus);
void register_encode_peers(const std::string &prefix, const text_corpus *corpus);

}  // namespace kelu::bench
