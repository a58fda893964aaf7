#pragma once

// Marks a hot loop over bytes to be compiled twice on x86-64: the baseline build has 16-byte vectors
// only, and where the processor has AVX2 a second copy with 32-byte moves is picked at load time.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define TARVELIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef TARVELIN_VECTOR_CLONES
#define TARVELIN_VECTOR_CLONES
#endif
