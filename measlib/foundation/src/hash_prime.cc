// The prime table of the hash tables.
#include "measlib/foundation/hash_prime.h"

#include <algorithm>
#include <iterator>

namespace QvMeasSrv {
namespace {

template <std::uint64_t Prime>
std::uint64_t ModuloOf(std::uint64_t value) noexcept {
    if constexpr (Prime == 0) {
        return 0;
    } else if constexpr (Prime == 2) {
        return value & 1u;
    } else {
        return value % Prime;
    }
}

#define QV_PRIME(p) \
    HashPrimeEntry { p##ull, &ModuloOf<p##ull> }

constexpr HashPrimeEntry kPrimes[] = {
    QV_PRIME(0),          QV_PRIME(2),          QV_PRIME(3),          QV_PRIME(5),          QV_PRIME(7),
    QV_PRIME(11),         QV_PRIME(13),         QV_PRIME(17),         QV_PRIME(23),         QV_PRIME(29),
    QV_PRIME(37),         QV_PRIME(47),         QV_PRIME(59),         QV_PRIME(73),         QV_PRIME(97),
    QV_PRIME(127),        QV_PRIME(151),        QV_PRIME(197),        QV_PRIME(251),        QV_PRIME(313),
    QV_PRIME(397),        QV_PRIME(499),        QV_PRIME(631),        QV_PRIME(797),        QV_PRIME(1009),
    QV_PRIME(1259),       QV_PRIME(1597),       QV_PRIME(2011),       QV_PRIME(2539),       QV_PRIME(3203),
    QV_PRIME(4027),       QV_PRIME(5087),       QV_PRIME(6421),       QV_PRIME(8089),       QV_PRIME(10193),
    QV_PRIME(12853),      QV_PRIME(16193),      QV_PRIME(20399),      QV_PRIME(25717),      QV_PRIME(32401),
    QV_PRIME(40823),      QV_PRIME(51437),      QV_PRIME(64811),      QV_PRIME(81649),      QV_PRIME(102877),
    QV_PRIME(129607),     QV_PRIME(163307),     QV_PRIME(205759),     QV_PRIME(259229),     QV_PRIME(326617),
    QV_PRIME(411527),     QV_PRIME(518509),     QV_PRIME(653267),     QV_PRIME(823117),     QV_PRIME(1037059),
    QV_PRIME(1306601),    QV_PRIME(1646237),    QV_PRIME(2074129),    QV_PRIME(2613229),    QV_PRIME(3292489),
    QV_PRIME(4148279),    QV_PRIME(5226491),    QV_PRIME(6584983),    QV_PRIME(8296553),    QV_PRIME(10453007),
    QV_PRIME(13169977),   QV_PRIME(16593127),   QV_PRIME(20906033),   QV_PRIME(26339969),   QV_PRIME(33186281),
    QV_PRIME(41812097),   QV_PRIME(52679969),   QV_PRIME(66372617),   QV_PRIME(83624237),   QV_PRIME(105359939),
    QV_PRIME(132745199),  QV_PRIME(167248483),  QV_PRIME(210719881),  QV_PRIME(265490441),  QV_PRIME(334496971),
    QV_PRIME(421439783),  QV_PRIME(530980861),  QV_PRIME(668993977),  QV_PRIME(842879579),  QV_PRIME(1061961721),
    QV_PRIME(1337987929), QV_PRIME(1685759167), QV_PRIME(2123923447), QV_PRIME(2675975881), QV_PRIME(3371518343),
    QV_PRIME(4247846927),
};

#undef QV_PRIME

static_assert(std::size(kPrimes) == 91, "prime table entries");

}  // namespace

const HashPrimeEntry& HashPrimeLowerBound(std::uint32_t count) noexcept {
    // A fixed binary search over the first 90 entries; the last one answers
    // every larger count.
    const HashPrimeEntry* const first = kPrimes;
    const HashPrimeEntry* const last = kPrimes + 90;
    const HashPrimeEntry* found = std::lower_bound(first, last, count, [](const HashPrimeEntry& e, std::uint32_t c) {
        return static_cast<std::uint32_t>(e.prime) < c;
    });
    return found == last ? kPrimes[90] : *found;
}

const HashPrimeEntry* HashPrimeTable(std::size_t* count) noexcept {
    if (count != nullptr)
        *count = std::size(kPrimes);
    return kPrimes;
}

}  // namespace QvMeasSrv
