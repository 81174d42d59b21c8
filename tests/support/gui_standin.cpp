// A small windowed program for the process-level test tooling: a main window with a field and a
// box tied to their labels, a button that opens a message box, a File menu with Exit, and an
// exit code chosen by the test (STANDIN_EXIT_CODE, default 0), so that the tooling's reports can
// be checked against it. With STANDIN_FAULTS set it also has what a screen reader cannot name (a
// button showing only "...", a box without a label) and a table that Tab only moves within. With
// STANDIN_UNHEARD_FOCUS set, the focus it gives its field at the start is not announced (as when
// a program gives it before its link to the accessibility bus is up); its announcements resume
// with the first key press.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <initializer_list>

namespace {

bool focusUnheard = false;

void PassAnnouncement(QAccessibleEvent* event) {
    if (focusUnheard && event->type() == QAccessible::Focus) {
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(PassAnnouncement);
}

class FirstKey : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            focusUnheard = false;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("gui_standin");
    const char* code = std::getenv("STANDIN_EXIT_CODE");
    const int exitCode = code != nullptr ? std::atoi(code) : 0;

    QMainWindow window;
    window.setWindowTitle("Stand-in Window");
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel("A stand-in for a windowed program.", central));
    auto* field = new QLineEdit(central);
    auto* fieldLabel = new QLabel("Name:", central);
    fieldLabel->setBuddy(field);
    auto* box = new QComboBox(central);
    box->addItems({"first", "second"});
    auto* boxLabel = new QLabel("Kind:", central);
    boxLabel->setBuddy(box);
    for (QWidget* widget : std::initializer_list<QWidget*>{fieldLabel, field, boxLabel, box}) {
        layout->addWidget(widget);
    }
    if (std::getenv("STANDIN_FAULTS") != nullptr) {
        layout->addWidget(new QPushButton("...", central));
        auto* unlabelled = new QComboBox(central);
        unlabelled->addItem("third");
        layout->addWidget(unlabelled);
        auto* table = new QTableWidget(2, 2, central);
        table->setAccessibleName("Cells");
        layout->addWidget(table);
    }
    auto* hello = new QPushButton("Say Hello", central);
    layout->addWidget(hello);
    window.setCentralWidget(central);
    QObject::connect(hello, &QPushButton::clicked, &window, [&window] {
        QMessageBox::information(&window, "Greeting", "Hello from the stand-in", QMessageBox::Ok);
    });

    QMenu* file = window.menuBar()->addMenu("&File");
    QAction* exitAction = file->addAction("E&xit");
    QObject::connect(exitAction, &QAction::triggered, &window, &QMainWindow::close);

    FirstKey firstKey;
    if (std::getenv("STANDIN_UNHEARD_FOCUS") != nullptr) {
        focusUnheard = true;
        QAccessible::installUpdateHandler(PassAnnouncement);
        app.installEventFilter(&firstKey);
    }

    window.resize(480, 320);
    window.show();
    const int result = app.exec();
    return result != 0 ? result : exitCode;
}
