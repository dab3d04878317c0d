/*
 * Reads the text of a picture with engines from a separately loaded module, sharing the work among
 * threads. recognize() maps the language tags to models, prepares a grey picture, has one engine
 * find the layout, then lets workers read runs of lines and joins their pieces in layout order.
 * Engines come from take() and return through giveBack(), which keep loaded ones in m_idle under
 * m_lock for later reads with the same configuration. Between those two calls an engine belongs to
 * one thread, so its own calls need no lock.
 */
#include "platform/TesseractRecognizer.h"

#include "platform/Module.h"
#include "platform/TesseractEngine.h"
#include "records/CoreError.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

// Model names of Tesseract and the language tags they stand for.
struct ModelTag {
    const char* model;
    const char* tag;
};
constexpr ModelTag modelTags[] = {
    {"eng", "en-US"}, {"fra", "fr-FR"},       {"ita", "it-IT"},       {"deu", "de-DE"}, {"spa", "es-ES"},
    {"por", "pt-BR"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"}, {"kor", "ko-KR"}, {"jpn", "ja-JP"},
    {"rus", "ru-RU"}, {"ukr", "uk-UA"},       {"tha", "th-TH"},       {"vie", "vi-VT"}, {"ara", "ar-SA"},
    {"nld", "nl-NL"}, {"swe", "sv-SE"},       {"dan", "da-DK"},       {"nor", "nb-NO"}, {"fin", "fi-FI"},
    {"pol", "pl-PL"}, {"ces", "cs-CZ"},       {"tur", "tr-TR"},       {"ell", "el-GR"}, {"heb", "he-IL"},
    {"hin", "hi-IN"}, {"ind", "id-ID"},       {"hun", "hu-HU"},       {"ron", "ro-RO"}, {"bul", "bg-BG"},
    {"hrv", "hr-HR"}, {"slk", "sk-SK"},       {"slv", "sl-SI"},       {"cat", "ca-ES"}, {"msa", "ms-MY"},
};

// The module's factory, looked up at the first read and kept; throws when the module is missing.
VantrelTesseractEngineNew engineFactory() {
    // A lookup that throws leaves the flag unset, so the next call tries again; a null result is
    // kept, and every later call throws the error below.
    static std::once_flag once;
    static VantrelTesseractEngineNew factory = nullptr;
    std::call_once(once, [] {
        factory = reinterpret_cast<VantrelTesseractEngineNew>(
            Module::symbol(tesseractModuleFile, tesseractEngineSymbol));
    });
    if (!factory) throw CoreError(QStringLiteral("The text-recognition engine could not be loaded."));
    return factory;
}

bool holdsModels(const QString& folder) {
    // QDir takes an empty path for the working directory, so an empty folder is ruled out first.
    return !folder.isEmpty() &&
           !QDir(folder).entryList({QStringLiteral("*.traineddata")}, QDir::Files).isEmpty();
}

QStringList modelsIn(const QString& folder) {
    QStringList models;
    if (folder.isEmpty()) return models;
    for (const QString& file :
         QDir(folder).entryList({QStringLiteral("*.traineddata")}, QDir::Files, QDir::Name))
        models << file.chopped(int(qstrlen(".traineddata")));
    return models;
}

// Target number of runs per picture; recognize() derives the lines per run from it. Blocks are cut
// separately, so many short blocks can give more runs.
constexpr size_t runsWanted = 24;
constexpr int padding = 3; // pixels kept around a run of lines when it is recognised on its own

} // namespace

struct TesseractRecognizer::Engine {
    // Built by take() from everything load() depends on; giveBack() files the engine under it
    // again.
    QString key;
    std::unique_ptr<TesseractEngine> api;
};

TesseractRecognizer::TesseractRecognizer() : TesseractRecognizer(systemDataFolder()) {}

TesseractRecognizer::TesseractRecognizer(QString dataFolder, int threads)
    : m_folder(std::move(dataFolder)), m_threads(threads) {
    // The affinity mask counts the processors this process may use, which can be fewer than the
    // machine has. hardware_concurrency() may answer 0, which the clamp turns into 1.
    if (m_threads <= 0) {
        cpu_set_t processors;
        const int usable = ::sched_getaffinity(0, sizeof processors, &processors) == 0
                               ? CPU_COUNT(&processors)
                               : int(std::thread::hardware_concurrency());
        m_threads = std::clamp(usable, 1, 8);
    }
}

// Defined here because destroying m_idle needs the complete Engine type, which the header only
// declares.
TesseractRecognizer::~TesseractRecognizer() = default;

QString TesseractRecognizer::systemDataFolder() {
    // The first folder that holds a model wins; one that exists but has no model files is passed
    // over.
    for (const char* folder :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        if (holdsModels(QString::fromLatin1(folder))) return QString::fromLatin1(folder);
    }
    return {};
}

QString TesseractRecognizer::tagForModel(const QString& model) {
    for (const ModelTag& pair : modelTags)
        if (model == QLatin1String(pair.model)) return QString::fromLatin1(pair.tag);
    return {};
}

// The match is exact: "en-US" gives "eng", while "en" or "en-us" gives an empty string, which
// recognize() skips.
QString TesseractRecognizer::modelForTag(const QString& tag) {
    for (const ModelTag& pair : modelTags)
        if (tag == QLatin1String(pair.tag)) return QString::fromLatin1(pair.model);
    return {};
}

QStringList TesseractRecognizer::supportedLanguages(RecognitionLevel) {
    const QString& folder = m_folder;
    if (!holdsModels(folder)) throw CoreError(QStringLiteral("No text-recognition models are installed."));
    // In the order of the table, so that the list does not depend on the folder's order.
    const QStringList models = modelsIn(folder);
    // Installed models that the table does not name are left out, so the list can be empty
    // although the folder holds models.
    QStringList tags;
    for (const ModelTag& pair : modelTags)
        if (models.contains(QLatin1String(pair.model))) tags << QString::fromLatin1(pair.tag);
    return tags;
}

QImage TesseractRecognizer::prepared(const QImage& image) {
    QImage grey;
    // Grayscale8 has no alpha channel, so the picture is painted over white first: a fully
    // transparent pixel ends up white, whatever colour is stored in it.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        grey = flat.convertToFormat(QImage::Format_Grayscale8);
    } else {
        grey = image.convertToFormat(QImage::Format_Grayscale8);
    }
    // Counts pixels darker than 128. In a 100 by 100 picture 5001 dark pixels invert it (10002 >
    // 10000), while exactly 5000 leave it as it is.
    qint64 dark = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            dark += row[x] < 128;
    }
    if (dark * 2 > qint64(grey.width()) * grey.height()) grey.invertPixels();
    return grey;
}

std::unique_ptr<TesseractRecognizer::Engine>
TesseractRecognizer::take(const QString& folder, const QString& models, const TextRequest& request) {
    // For example "/usr/share/tessdata|eng+fra|01" is the accurate level (0) with language
    // correction (1). A new option passed to load() must join the key, or an engine loaded with
    // other settings would be reused.
    const QString key = folder + QLatin1Char('|') + models + QLatin1Char('|') +
                        QString::number(int(request.level)) +
                        QString::number(int(request.languageCorrection));
    {
        std::lock_guard lock(m_lock);
        auto it = m_idle.find(key);
        if (it != m_idle.end()) {
            // Taken out of the map, not shared, so no other thread can get the same engine until
            // it is given back.
            auto engine = std::move(it->second);
            m_idle.erase(it);
            return engine;
        }
    }
    // Loading happens outside the lock, so several workers can load engines at the same time. If
    // it throws, the half-made engine is destroyed here.
    auto engine = std::make_unique<Engine>();
    engine->key = key;
    engine->api.reset(engineFactory()());
    // The fast level leaves the search for inverted lines out; the whole picture is already
    // inverted when it is mostly dark.
    if (!engine->api->load(QFile::encodeName(folder), models.toUtf8(), request.languageCorrection,
                           request.level != RecognitionLevel::fast)) {
        throw CoreError(
            QStringLiteral("The text-recognition models for %1 could not be loaded.").arg(models));
    }
    return engine;
}

void TesseractRecognizer::giveBack(std::unique_ptr<Engine> engine) {
    // Cleared before it is stored, so that an idle engine does not hold on to a picture.
    engine->api->clear();
    std::lock_guard lock(m_lock);
    // At most m_threads idle engines are kept per configuration; one beyond that is destroyed with
    // its models.
    if (m_idle.count(engine->key) < size_t(m_threads)) m_idle.emplace(engine->key, std::move(engine));
}

std::vector<TextObservation> TesseractRecognizer::recognize(const QImage& image, const TextRequest& request) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    const QString& folder = m_folder;
    QStringList models;
    // Unknown tags are skipped and repeated models dropped, in the order of preference: "en-US",
    // "xx", "fr-FR" gives "eng+fra". With nothing left, English is read.
    for (const QString& tag : request.languages) {
        const QString model = modelForTag(tag);
        if (!model.isEmpty() && !models.contains(model)) models << model;
    }
    if (models.isEmpty()) models << QStringLiteral("eng");
    const QString modelList = models.join(QLatin1Char('+'));

    const QImage grey = prepared(image);
    const int width = grey.width(), height = grey.height();

    // Find the text lines once, and cut the blocks of text into runs of a few lines each: runs are
    // recognised on several threads, and a run costs less than its lines one by one.
    std::unique_ptr<Engine> layout = take(folder, modelList, request);
    layout->api->setImage(grey);
    const std::vector<std::vector<QRect>> blocks = layout->api->lines();
    size_t lineCount = 0;
    for (const auto& block : blocks)
        lineCount += block.size();
    // Up to about 24 runs keep eight threads evenly busy. The cut depends on the lines alone, so a
    // picture reads the same whatever the number of processors.
    const size_t linesPerRun = std::max<size_t>(1, (lineCount + runsWanted - 1) / runsWanted);
    // With 100 lines a run takes (100 + 23) / 24 = 5 lines, so a single block gives 20 runs.
    // Without lines the maximum keeps the step at 1, as a step of 0 would never end the loop
    // below.
    std::vector<QRect> runs;
    for (const auto& block : blocks) {
        for (size_t i = 0; i < block.size(); i += linesPerRun) {
            // Starts null, so the first union gives the first line's box. A run stays within its
            // block, and a block's last run may be shorter.
            QRect run;
            for (size_t j = i; j < std::min(block.size(), i + linesPerRun); ++j)
                run |= block[j];
            runs.push_back(
                run.adjusted(-padding, -padding, padding, padding).intersected(QRect(0, 0, width, height)));
        }
    }

    std::vector<TextObservation> result;
    // No more workers than runs; a picture without runs takes the single-engine path.
    const int workers = std::min<int>(m_threads, int(runs.size()));
    if (workers <= 1) {
        // This read uses the layout lines() found, so the engine must not be cleared before it.
        const bool read = layout->api->read(result);
        giveBack(std::move(layout));
        if (!read) throw CoreError(QStringLiteral("The text could not be recognized."));
        return result;
    }
    // Returned before the workers start, so that one of them can take it with its models already
    // loaded.
    giveBack(std::move(layout));

    // Recognise the runs on several threads, each engine with its own copy of the picture.
    std::vector<std::vector<TextObservation>> perRun(runs.size());
    // Hands out run indexes: each is drawn by one worker, which alone writes perRun at that index,
    // so the results need no lock.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
    auto work = [&] {
        try {
            std::unique_ptr<Engine> engine = take(folder, modelList, request);
            engine->api->setImage(grey);
            for (size_t i = next++; i < runs.size() && !failed; i = next++) {
                if (!engine->api->read(runs[i], perRun[i])) {
                    failed = true;
                    break;
                }
            }
            giveBack(std::move(engine));
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so the first
            // one is kept for the caller and the other workers stop before their next run.
            std::lock_guard lock(errorLock);
            if (!error) error = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(work);
    // The calling thread is a worker too, which is why the loop above starts one thread fewer.
    work();
    for (std::thread& thread : threads)
        thread.join();
    // Read only after the joins. An exception also sets `failed`, so it is checked first to keep
    // its own message.
    if (error) std::rethrow_exception(error);
    if (failed) throw CoreError(QStringLiteral("The text could not be recognized."));
    for (auto& observations : perRun)
        for (auto& observation : observations)
            result.push_back(std::move(observation));
    return result;
}
