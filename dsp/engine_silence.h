// What a stretch of exact-zero input does to the engine's state, without running the
// engine frame by frame: used while the block driver sleeps, so that the first block after
// a silence finds the followers and filter memories as if every silent frame had been
// processed, whatever the host's buffer size.
#pragma once

#include <cstdint>

#include "dsp/block_parameters.h"
#include "dsp/transient_engine.h"

// Audio thread. Brings the engine to the state that processBlock on `frames` zero frames
// with these parameters would leave (outputs not produced). Bounded cost: with the focus
// filter still ringing audibly it runs the engine on zeros (as many frames as the block,
// the cost of an awake block); otherwise a few dozen multiplications.
// Allocation-, lock- and system-call-free.
void skipSilentFrames(TransientEngine& engine, const BlockParameters& params, int32_t frames);

// c^n by squaring: at most 62 multiplications for any n >= 0.
double powerByFrames(double c, int64_t n);

// The memories (z1, z2) of a filter after n zero input samples: the state matrix of the
// transposed direct form II, [[-a1, 1], [-a2, 0]], raised to n by squaring.
void decayFilterMemories(Biquad& filter, int64_t n);
