// The real file dialogs behind the model's panels, answered while they run.

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "brevlund/core/FileIO.hpp"
#include "quenlar/ui/QtPanels.hpp"
#include "support/TempDir.hpp"

namespace quenlar {
namespace {

namespace fs = std::filesystem;

// Runs `answer` on the dialog once it is the active modal widget.
void whenDialogOpens(std::function<void(QFileDialog&)> answer) {
    // The panels block until their dialog closes, so this must be called before runOpen() or
    // runSave(); the timer then fires inside the dialog's own event loop. If no file dialog is the
    // active modal widget yet, it arms itself again for the next pass. The callback is captured by
    // value because this function has returned by then.
    QTimer::singleShot(0, [answer] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            answer(*dialog);
        else
            whenDialogOpens(answer);
    });
}

// Types `names` (relative to `folder`) into the dialog and accepts it.
void choose(QFileDialog& dialog, const fs::path& folder, const QStringList& names) {
    // The folder is set first, since the typed names are relative and are resolved against it.
    dialog.setDirectory(QString::fromStdString(folder.string()));
    // This is the object name Qt gives the name field in its own widget dialog, so the lookup
    // depends on the panels not using the platform's native one.
    auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    // Several names are each put in quotes, so that a space inside a name does not split it: Cam A
    // and Recorder become "Cam A" "Recorder". A single name is typed as it is.
    edit->setText(names.size() == 1 ? names.front() : '"' + names.join("\" \"") + '"');
    // QFileDialog declares accept() as protected while QDialog has it public, so the call goes
    // through the base class. It is virtual and still lands in the file dialog's override.
    static_cast<QDialog&>(dialog).accept(); // the file dialog's own accept checks the choice
}

// A missing label reads as an empty text, so a request without a message passes whether the label
// is absent or blank.
QString message(const QFileDialog& dialog) {
    auto* label = dialog.findChild<QLabel*>("panelMessage");
    return label ? label->text() : QString();
}

// A copy of the dialog's settings taken while it is open, because the checks run only after the
// panel call has returned and the dialog is done.
struct Seen {
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
    QStringList filters;
    QString message;
    bool dirsOnly = false;
    QAbstractItemView::SelectionMode selection = QAbstractItemView::SingleSelection;
    QString typedName;
    QString suffix;
};

// Call this before choose(), which overwrites the name field; only until then does typedName hold
// the suggested name.
Seen look(const QFileDialog& dialog) {
    Seen seen;
    seen.mode = dialog.fileMode();
    seen.accept = dialog.acceptMode();
    seen.filters = dialog.nameFilters();
    seen.message = message(dialog);
    seen.dirsOnly = dialog.testOption(QFileDialog::ShowDirsOnly);
    // The list view's selection mode shows whether several entries can be picked at once.
    if (auto* list = dialog.findChild<QAbstractItemView*>("listView"))
        seen.selection = list->selectionMode();
    if (auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit"))
        seen.typedName = edit->text();
    seen.suffix = dialog.defaultSuffix();
    return seen;
}

class QtPanelsTest : public ::testing::Test {
  protected:
    TempDir dir;
    // The same panels object serves every dialog within a test, which the directory check in the
    // cancel test depends on.
    QtPanels panels;
    // The folders and the file must really exist, since the open dialogs accept only existing
    // entries. "Cam A" has a space in it to exercise the quoting in choose().
    void SetUp() override {
        fs::create_directories(dir.path() / "Cam A");
        fs::create_directories(dir.path() / "Recorder");
        brevlund::writeFileAtomically(dir.path() / "Edit.xml", "<xmeml/>");
    }
};

TEST_F(QtPanelsTest, EachRequestOpensItsDialogAndGivesTheChosenPaths) {
    const QStringList xml{"XML (*.xml *.XML)"}, json{"JSON (*.json *.JSON)"}, any{"All Files (*)"};
    // The leading flags are positional. The third is what sets relinkFolder apart from
    // importFolders, and it decides between SingleSelection and ExtendedSelection in the cases
    // below.
    const OpenPanelRequest timeline{true, false, false, {ContentType::xml}, "Timeline message."};
    const OpenPanelRequest addFolders{false, true, true, {}, "Add folders message."};
    const OpenPanelRequest importFolders{false, true, true, {}, "Import folders message."};
    const OpenPanelRequest relinkFolder{false, true, false, {}, "Relink message."};
    const SavePanelRequest exportXML{{ContentType::xml}, "Edit-QNL.xml", "2 clips aligned."};
    const SavePanelRequest diagnostics{{ContentType::json}, "Quenlar-v1.3.0-diagnostic.json", ""};

    // Each case fills either open or save, and the one that is filled decides which panel call is
    // made and which checks apply.
    struct Case {
        const char* name;
        std::optional<OpenPanelRequest> open;
        std::optional<SavePanelRequest> save;
        QStringList typed;
        QFileDialog::FileMode mode;
        QStringList filters;
        QString message;
        // Compared for open requests only; the value in the save cases has no effect.
        QAbstractItemView::SelectionMode selection;
        std::vector<fs::path> expected;
    };
    const fs::path root = dir.path();
    // The export case types Edit-QNL without an extension and expects Edit-QNL.xml, which takes
    // the dialog's default suffix. The diagnostics case types Run.json over the suggested name, so
    // the answer must be the typed name and not the suggestion.
    const std::vector<Case> cases = {
        {"timeline",
         timeline,
         {},
         {"Edit.xml"},
         QFileDialog::ExistingFile,
         xml,
         "Timeline message.",
         QAbstractItemView::SingleSelection,
         {root / "Edit.xml"}},
        {"add folders",
         addFolders,
         {},
         {"Cam A", "Recorder"},
         QFileDialog::Directory,
         any,
         "Add folders message.",
         QAbstractItemView::ExtendedSelection,
         {root / "Cam A", root / "Recorder"}},
        {"import folders",
         importFolders,
         {},
         {"Recorder"},
         QFileDialog::Directory,
         any,
         "Import folders message.",
         QAbstractItemView::ExtendedSelection,
         {root / "Recorder"}},
        {"relink",
         relinkFolder,
         {},
         {"Cam A"},
         QFileDialog::Directory,
         any,
         "Relink message.",
         QAbstractItemView::SingleSelection,
         {root / "Cam A"}},
        {"export",
         {},
         exportXML,
         {"Edit-QNL"},
         QFileDialog::AnyFile,
         xml,
         "2 clips aligned.",
         QAbstractItemView::ExtendedSelection,
         {root / "Edit-QNL.xml"}},
        {"diagnostics",
         {},
         diagnostics,
         {"Run.json"},
         QFileDialog::AnyFile,
         json,
         "",
         QAbstractItemView::ExtendedSelection,
         {root / "Run.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        // Capturing by reference works here because the panel call below does not return until the
        // dialog has closed, while seen and the case are still alive.
        whenDialogOpens([&](QFileDialog& dialog) {
            seen = look(dialog);
            choose(dialog, root, c.typed);
        });
        std::vector<fs::path> chosen;
        if (c.open) {
            auto answer = panels.runOpen(*c.open);
            // The answer is an optional, so it is asserted before it is dereferenced.
            ASSERT_TRUE(answer);
            chosen = *answer;
        } else {
            auto answer = panels.runSave(*c.save);
            ASSERT_TRUE(answer);
            // A save gives one path; it is wrapped in a vector so both kinds share the comparison
            // below.
            chosen = {*answer};
        }
        EXPECT_EQ(chosen, c.expected);
        EXPECT_EQ(seen.mode, c.mode);
        EXPECT_EQ(seen.accept, c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        EXPECT_EQ(seen.filters, c.filters);
        EXPECT_EQ(seen.message, c.message);
        EXPECT_EQ(seen.dirsOnly, c.mode == QFileDialog::Directory);
        if (c.open) {
            EXPECT_EQ(seen.selection, c.selection);
        }
        if (c.save) {
            EXPECT_EQ(seen.typedName.toStdString(), c.save->suggestedName);
            EXPECT_EQ(seen.suffix, c.filters == xml ? "xml" : "json");
        }
    }
}

TEST_F(QtPanelsTest, CancelGivesNoValueAndTheNextDialogOpensWhereTheLastEnded) {
    QString directory;
    // The dialog is moved to another folder and then cancelled, so the folder has to be remembered
    // even though nothing was chosen.
    whenDialogOpens([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString((dir.path() / "Recorder").string()));
        dialog.reject();
    });
    EXPECT_FALSE(panels.runOpen(OpenPanelRequest{}));
    whenDialogOpens([&](QFileDialog& dialog) {
        directory = dialog.directory().absolutePath();
        dialog.reject();
    });
    // The second dialog is a save after an open, so the remembered folder must be shared between
    // the two kinds.
    EXPECT_FALSE(panels.runSave(SavePanelRequest{{ContentType::xml}, "Edit-QNL.xml", ""}));
    EXPECT_EQ(directory.toStdString(), (dir.path() / "Recorder").string());
}

} // namespace
} // namespace quenlar
