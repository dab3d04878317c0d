/*
 * Edits the card's state and builds the results handed back from it. Flips by digit key go through
 * toggle(), which refills the countdown before changed() is emitted, so listeners see both
 * together. On the close path clearForClose() runs before sendResult(), which reads the fields as
 * they stand.
 */
#include "card/CardModel.h"

#include "platform/PictureReader.h"
#include "records/FlightRecorder.h"
#include "records/Movie.h"
#include "records/Settle.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>

void CardModel::change(const std::function<void(CardModel&)>& edit) {
    edit(*this);
    Q_EMIT changed();
}

void CardModel::toggle(DestinationKind kind) {
    if (phase != Phase::choosing || isPrivate) return;
    // Tested first, so a ticked chip can go off even when its destination is unready.
    if (on.contains(kind)) {
        on.remove(kind);
    } else if (kind == DestinationKind::link && keyring == Keyring::asking) {
        // Decided before the unready test, so a Link listed there does not ask for set-up
        // meanwhile.
        return;
    } else if (unready.contains(kind)) {
        if (onSetUp) onSetUp(kind);
        return;
    } else {
        on.insert(kind);
    }
    refill();
    Q_EMIT changed();
}

void CardModel::refill() {
    // With a total of 6, 1.2 becomes 3 and 5 stays; a total of 2 gives 2.
    remaining = std::min(std::max(remaining, 3.0), total);
}

bool CardModel::digit(int number) {
    const auto kinds = allCases<DestinationKind>();
    if (number < 1 || number > int(kinds.size())) return false;
    toggle(kinds[number - 1]);
    FlightRecorder::shared().record(QStringLiteral("card-key"),
                                    {{QStringLiteral("number"), QString::number(number)}});
    return true;
}

ShotCard::Result CardModel::sendResult() const {
    ShotCard::Result result;
    result.isPrivate = isPrivate;
    if (isPrivate) return result;
    result.on = on;
    result.keep = keep;
    result.makeDefault = makeDefault;
    result.textCopied = textCopied;
    result.markedUp = markedUp;
    return result;
}

void CardModel::clearForClose() {
    change([](CardModel& model) {
        model.on.clear();
        // Left true, this would make sendResult() return early, without the keep and default
        // ticks.
        model.isPrivate = false;
    });
}

ShotCard::Result CardModel::forgetResult() {
    ShotCard::Result result;
    result.dismissed = true;
    return result;
}

QImage CardModel::thumbnail(const QString& file, double maxPixels) {
    if (Settle::isMovie(QFileInfo(file).fileName())) return Movie::poster(file, maxPixels).value_or(QImage());
    // Rounded up: 100.2 asks for 101.
    return PictureReader::thumbnail(file, maxPixels > 0 ? int(std::ceil(maxPixels)) : 0);
}
