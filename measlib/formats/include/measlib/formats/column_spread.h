// Columns of values spread into the rows of sample images, as the MAT and
// TDMS readers put their images together from the files' columns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QvMeasSrv::Detail {

// A column: value k of `size` bytes at from + k * size goes to byte `to` of
// image k.
struct SpreadColumn {
    const std::uint8_t* from = nullptr;
    std::uint32_t to = 0;
    std::uint32_t size = 0;
};

// Copies `rows` values of each of `count` columns into the images at `out`,
// `stride` bytes apart (each column's bytes must lie inside an image), in
// blocks of images: four 8-, 4- or 2-byte columns side by side in the image
// (each at the byte after the one before) are turned into rows together in
// vector registers (four 8-byte ones with AVX2 where the processor runs
// it), then two 8- or 4-byte ones; the other columns are copied one by one.
void SpreadColumns(const SpreadColumn* columns, std::size_t count, std::uint64_t rows, std::uint8_t* out,
                   std::size_t stride);
// Whether the column reads (SpreadColumns, the MAT reader's time vectors
// of seconds turned into stamps) may take the widest vector instructions
// they have a path for (AVX2, where the processor runs them; the default)
// or keep to those every processor of the build runs. Both give the same
// bytes; the tests read with each, so both stay checked on any machine.
// Answers the setting before.
bool WideColumnReads(bool wide) noexcept;
// Whether they take them now: allowed, and the processor runs AVX2.
bool WideColumnReadsTaken() noexcept;

// How many of the `count` stamps first, first + step, first + 2 * step, ...
// (made in wrapping 64-bit arithmetic) a walk over a run takes for a read of
// [from, to]: the first always, then up to the first one outside. Stamps
// that climb without wrapping are counted without a look at each.
std::uint64_t StepStampsInRange(std::int64_t first, std::int64_t step, std::uint64_t count, std::int64_t from,
                                std::int64_t to) noexcept;

}  // namespace QvMeasSrv::Detail
