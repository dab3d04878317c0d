#pragma once

#include "platform/TextRecognizer.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

// Text recognition with Tesseract 5 (LSTM models) and Leptonica.
//
// The fast level reads with the system's models; the accurate level prefers the larger models in
// "tessdata-best" beside the executable (or in share/vantrel/tessdata-best of the installation) and
// falls back to the system's. Engines stay initialised between reads. A picture is blended over
// white, turned grey, and inverted when it is mostly dark; the page layout is found once, then the
// text lines are recognised on several threads, each with its own engine. The libraries' own
// messages are silenced.
class TesseractRecognizer final : public TextRecognizer {
public:
    // Uses the folders found on this machine (see above).
    TesseractRecognizer();
    // Uses the given model folders; an empty accurate folder means the fast one.
    TesseractRecognizer(QString fastData, QString accurateData, int threads = 0);
    ~TesseractRecognizer() override;

    QStringList supportedLanguages(RecognitionLevel level) override;
    std::vector<TextObservation> recognize(const QImage& image, const TextRequest& request) override;

    // The model folder used for a level (empty when none was found).
    QString dataFolder(RecognitionLevel level) const;

    // The folder of the system's models, and the folder of the larger models when installed.
    static QString systemDataFolder();
    static QString bestDataFolder();

    // Language tags and Tesseract's model names ("en-US" and "eng"); empty when there is none.
    static QString tagForModel(const QString& model);
    static QString modelForTag(const QString& tag);

    // The grey picture the engine sees: transparency blended over white, inverted when mostly dark.
    static QImage prepared(const QImage& image);

private:
    struct Engine;
    std::unique_ptr<Engine> take(const QString& folder, const QString& models, const TextRequest& request);
    void giveBack(std::unique_ptr<Engine> engine);

    QString m_fast;
    QString m_accurate;
    int m_threads;
    std::mutex m_lock;
    std::multimap<QString, std::unique_ptr<Engine>> m_idle;   // by configuration
};
