// Opus codec states owned by std::unique_ptr, released with the library's own calls.
#pragma once

#include <opus/opus.h>

#include <memory>

namespace korvane {

struct opus_encoder_deleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct opus_decoder_deleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
using opus_encoder_holder = std::unique_ptr<OpusEncoder, opus_encoder_deleter>;
using opus_decoder_holder = std::unique_ptr<OpusDecoder, opus_decoder_deleter>;

}  // namespace korvane
