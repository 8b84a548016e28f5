#include "server/FairShares.h"

#include <algorithm>

namespace server {

QList<qsizetype> fairShares(const QList<qsizetype> &waiting, qsizetype capacity, qsizetype &turn)
{
    const qsizetype n = waiting.size();
    QList<qsizetype> shares(n, 0);
    QList<qsizetype> wanting;
    for (qsizetype i = 0; i < n; ++i) {
        if (waiting[i] > 0)
            wanting.append(i);
    }
    // Fewest first: each takes what it needs up to an even share of what is left.
    QList<qsizetype> byNeed = wanting;
    std::stable_sort(byNeed.begin(), byNeed.end(),
        [&](qsizetype a, qsizetype b) { return waiting[a] < waiting[b]; });
    qsizetype left = std::max<qsizetype>(0, capacity);
    for (qsizetype k = 0; k < byNeed.size(); ++k) {
        const qsizetype even = left / (byNeed.size() - k);
        if (waiting[byNeed[k]] > even) {
            // These and all with more get the even share.
            for (qsizetype j = k; j < byNeed.size(); ++j)
                shares[byNeed[j]] = even;
            left -= even * (byNeed.size() - k);
            break;
        }
        shares[byNeed[k]] = waiting[byNeed[k]];
        left -= waiting[byNeed[k]];
    }
    // What the even shares rounded off goes one each, in turn.
    const qsizetype from = n > 0 ? std::clamp<qsizetype>(turn, 0, n - 1) : 0;
    for (qsizetype k = 0; left > 0 && k < n; ++k) {
        const qsizetype i = (from + k) % n;
        if (shares[i] < waiting[i]) {
            ++shares[i];
            --left;
            turn = (i + 1) % n;
        }
    }
    return shares;
}

} // namespace server
