/*
 * Answers the model's requests for files with modal dialogs: each call builds a dialog, prepares
 * it, runs it and turns the chosen names into paths. An empty optional means that the user chose
 * nothing. The folder a dialog ended in is carried over to the next one, whether that opens or
 * saves.
 */
#include "quenlar/ui/QtPanels.hpp"

#include <QAbstractItemView>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QTreeView>

namespace quenlar {

namespace {

std::filesystem::path localPath(const QString& file) {
    return std::filesystem::path(QFile::encodeName(file).toStdString());
}

QString suffix(ContentType type) {
    return type == ContentType::xml ? QStringLiteral("xml") : QStringLiteral("json");
}

} // namespace

QStringList QtPanels::nameFilters(const std::vector<ContentType>& types) {
    QStringList filters;
    for (ContentType type : types) {
        const QString lower = suffix(type);
        // For json the three places become JSON, json and JSON, which gives "JSON (*.json
        // *.JSON)".
        filters.append(QStringLiteral("%1 (*.%2 *.%3)").arg(lower.toUpper(), lower, lower.toUpper()));
    }
    return filters;
}

// Must run after prepare(), which makes the dialog use Qt's own widgets, and before exec(). The
// label belongs to the dialog and goes with it.
void QtPanels::addMessage(QFileDialog& dialog, const std::string& message) {
    if (message.empty())
        return;
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    auto* label = new QLabel(QString::fromStdString(message), &dialog);
    label->setObjectName("panelMessage");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Without a grid there are no rows to shift, so the message goes to the end of whatever layout
    // the dialog has.
    if (!grid) {
        dialog.layout()->addWidget(label);
        return;
    }
    // Move the dialog's own rows down by one and put the message on top.
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> items;
    // The grid is emptied completely before anything is put back, as adding during the loop would
    // keep it from ending. Index 0 is right each time because takeAt() closes the gap, and the
    // position has to be read before the item is taken.
    while (grid->count() > 0) {
        int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
        grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
        items.push_back({grid->takeAt(0), row, column, rowSpan, columnSpan});
    }
    // Taking items out does not reduce the grid's column count, so the message still spans the
    // full width. An item from row 2 then returns in row 3, with its column and spans unchanged.
    const int columns = std::max(1, grid->columnCount());
    grid->addWidget(label, 0, 0, 1, columns);
    for (const Placed& placed : items)
        grid->addItem(placed.item, placed.row + 1, placed.column, placed.rowSpan, placed.columnSpan);
}

void QtPanels::prepare(QFileDialog& dialog) const {
    // Set before the rest, since the search for "treeView" below and addMessage() both work on the
    // widgets of Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Room for the file names and dates; the dialog's own size hint cuts them.
    dialog.resize(860, 560);
    if (auto* details = dialog.findChild<QTreeView*>("treeView"))
        details->header()->setStretchLastSection(true);
    // Empty until a first dialog has closed; until then the dialog starts where Qt puts it.
    if (!lastDirectory_.isEmpty())
        dialog.setDirectory(lastDirectory_);
}

void QtPanels::remember(const QFileDialog& dialog) {
    lastDirectory_ = dialog.directory().absolutePath();
}

std::optional<std::vector<std::filesystem::path>> QtPanels::runOpen(const OpenPanelRequest& request) {
    QFileDialog dialog(parent_);
    prepare(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Folder mode serves only requests for folders without files; every other combination takes
    // the file branch.
    if (request.chooseDirectories && !request.chooseFiles) {
        // Setting the file mode also sets the selection mode of the views, so the change to
        // several folders has to follow it.
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (request.multipleSelection) {
            // Directory mode picks one folder from its views; let them select several.
            for (const char* view : {"listView", "treeView"})
                if (auto* items = dialog.findChild<QAbstractItemView*>(view))
                    items->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    } else {
        dialog.setFileMode(request.multipleSelection ? QFileDialog::ExistingFiles
                                                     : QFileDialog::ExistingFile);
        const QStringList filters = nameFilters(request.contentTypes);
        if (!filters.isEmpty())
            dialog.setNameFilters(filters);
    }
    addMessage(dialog, request.message);

    const int answer = dialog.exec();
    // Done before the answer is looked at, so a cancelled dialog also leaves its folder for the
    // next one.
    remember(dialog);
    if (answer != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::filesystem::path> chosen;
    for (const QString& file : dialog.selectedFiles())
        chosen.push_back(localPath(file));
    return chosen;
}

std::optional<std::filesystem::path> QtPanels::runSave(const SavePanelRequest& request) {
    QFileDialog dialog(parent_);
    prepare(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = nameFilters(request.contentTypes);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // Qt adds this ending when the typed name has none: with xml as the first type, "cut" becomes
    // "cut.xml".
    if (!request.contentTypes.empty())
        dialog.setDefaultSuffix(suffix(request.contentTypes.front()));
    dialog.selectFile(QString::fromStdString(request.suggestedName));
    addMessage(dialog, request.message);

    const int answer = dialog.exec();
    remember(dialog);
    if (answer != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return localPath(files.front());
}

} // namespace quenlar
