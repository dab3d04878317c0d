// The module libvantrel-tesseract.so: Tesseract and Leptonica behind TesseractEngine.
#include "platform/TesseractEngine.h"

#include <QString>
#include <QStringList>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Silences Leptonica for the whole process: its messages go to standard error, where the
// text-recognition tool must print nothing but its own errors.
void quietLeptonica() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        leptSetStderrHandler([](const char*) {});
    });
}

// Tesseract may be built with OpenMP, and then starts a team of threads inside every line it
// recognises. Lines are already recognised on threads of our own, and teams inside them would
// oversubscribe the processors (busy-waiting threads), so each thread that runs an engine switches
// OpenMP's parallel regions off for itself (the setting belongs to the calling thread).
void singleThreadedOpenMP() {
    using SetLevels = void (*)(int);
    static const SetLevels set =
        reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set) set(0);
}

class Engine final : public TesseractEngine {
public:
    bool load(const QByteArray& folder, const QByteArray& models, bool languageCorrection,
              bool invertedLines) override {
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        if (!languageCorrection) {
            for (const char* name :
                 {"load_system_dawg", "load_freq_dawg", "load_punc_dawg", "load_number_dawg"}) {
                names.emplace_back(name);
                values.emplace_back("0");
            }
        }
        m_api.SetVariable("debug_file", "/dev/null");
        if (m_api.Init(folder.constData(), models.constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                       &values, false) != 0)
            return false;
        m_api.SetVariable("debug_file", "/dev/null");
        m_api.SetVariable("tessedit_do_invert", invertedLines ? "1" : "0");
        return true;
    }

    void setImage(const QImage& grey) override {
        m_width = grey.width();
        m_height = grey.height();
        m_api.SetImage(grey.constBits(), m_width, m_height, 1, int(grey.bytesPerLine()));
    }

    std::vector<std::vector<QRect>> lines() override {
        singleThreadedOpenMP();
        m_api.SetPageSegMode(tesseract::PSM_AUTO);
        std::vector<std::vector<QRect>> blocks;
        std::unique_ptr<tesseract::PageIterator> it(m_api.AnalyseLayout());
        if (!it || it->Empty(tesseract::RIL_TEXTLINE)) return blocks;
        do {
            int left, top, right, bottom;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            if (blocks.empty() || it->IsAtBeginningOf(tesseract::RIL_BLOCK)) blocks.emplace_back();
            blocks.back().emplace_back(QPoint(left, top), QPoint(right - 1, bottom - 1));
        } while (it->Next(tesseract::RIL_TEXTLINE));
        return blocks;
    }

    bool read(std::vector<TextObservation>& out) override {
        singleThreadedOpenMP();
        if (m_api.Recognize(nullptr) != 0) return false;
        observe(out);
        return true;
    }

    bool read(const QRect& area, std::vector<TextObservation>& out) override {
        singleThreadedOpenMP();
        m_api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        m_api.SetRectangle(area.x(), area.y(), area.width(), area.height());
        if (m_api.Recognize(nullptr) != 0) return false;
        observe(out);
        return true;
    }

    void clear() override { m_api.Clear(); }

private:
    // One observation per run of words on a line; a gap wider than a line's height and a half (a
    // column or a table cell further right) starts a new piece, as separate labels on one row.
    void observe(std::vector<TextObservation>& out) {
        std::unique_ptr<tesseract::ResultIterator> it(m_api.GetIterator());
        if (!it || it->Empty(tesseract::RIL_WORD)) return;
        const int width = m_width, height = m_height;
        QStringList words;
        int lineTop = 0, lineBottom = 0, left = 0, right = 0;
        auto flush = [&] {
            if (!words.isEmpty()) {
                TextObservation observation;
                observation.box = QRectF(double(left) / width, 1.0 - double(lineBottom) / height,
                                         double(right - left) / width, double(lineBottom - lineTop) / height);
                observation.candidate = words.join(QLatin1Char(' '));
                out.push_back(std::move(observation));
            }
            words.clear();
        };
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                flush();
                int l, r;
                if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &lineTop, &r, &lineBottom)) continue;
            }
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
            const QString word = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
            int wordLeft, wordTop, wordRight, wordBottom;
            if (word.isEmpty() ||
                !it->BoundingBox(tesseract::RIL_WORD, &wordLeft, &wordTop, &wordRight, &wordBottom))
                continue;
            if (!words.isEmpty() && wordLeft - right > (lineBottom - lineTop) * 3 / 2) flush();
            if (words.isEmpty()) left = wordLeft;
            right = wordRight;
            words << word;
        } while (it->Next(tesseract::RIL_WORD));
        flush();
    }

    tesseract::TessBaseAPI m_api;
    int m_width = 0;
    int m_height = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) TesseractEngine* vantrel_tesseract_engine_new() {
    quietLeptonica();
    return new Engine;
}
