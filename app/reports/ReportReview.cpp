/*
 * Holds the process's one staged text, absent until it is set.
 */
#include "reports/ReportReview.h"

namespace Reports {

std::optional<QString>& reviewText() {
    static std::optional<QString> text;
    return text;
}

} // namespace Reports
