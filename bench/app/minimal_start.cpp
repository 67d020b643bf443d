// The floor of the start-up benchmark: the least a program with an embedded browser does.
//   minimal_start <url>  shows one QWebEngineView of the page (trusting a self-made
//                        certificate on 127.0.0.1 only, as the demo does)
//   minimal_start --box  shows one message box titled "友情提醒"
#include <QApplication>
#include <QMessageBox>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc > 1 && QString::fromLocal8Bit(argv[1]) == "--box") {
    QMessageBox::critical(nullptr, QString::fromUtf8("友情提醒"), QString::fromUtf8("程序已经运行"));
    return 0;
  }
  QWebEngineView view;
  QObject::connect(view.page(), &QWebEnginePage::certificateError, [](const QWebEngineCertificateError& error) {
    QWebEngineCertificateError answer = error;
    if (error.url().host() == "127.0.0.1") answer.acceptCertificate();
  });
  view.setWindowTitle("minimal----");
  view.resize(484, 376);
  view.load(QUrl(QString::fromLocal8Bit(argc > 1 ? argv[1] : "about:blank")));
  view.show();
  return QApplication::exec();
}
