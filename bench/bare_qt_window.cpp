// The memory benchmark's reference: a bare Qt Widgets program with one main window and nothing
// else. It says "bare_qt_window: window shown" on standard error once its event loop runs with
// the window up, and runs until it is ended by a signal.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("bare_qt_window");
    window.resize(640, 480);
    window.show();
    QTimer::singleShot(0, [] {
        std::fprintf(stderr, "bare_qt_window: window shown\n");
        std::fflush(stderr);
    });
    return app.exec();
}
