#include "office/export_routine.h"

#include "common/failure.h"

#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderFactory.hpp>
#include <com/sun/star/script/provider/theMasterScriptProviderFactory.hpp>

namespace office {

namespace uno = css::uno;
using rtl::OUString;
using uno::Reference;
using uno::UNO_QUERY_THROW;

namespace {

// The office's side of exportDocument: load, store and close in one go, on the thread that
// runs it. It answers "" when all went well, "N" when the office did not load the document,
// "A" when it was given no store arguments and holds none of the name it was given, and
// otherwise the stage that failed (L: load, S: store, C: close) followed by the error. The
// store arguments (some forty PDF options) are given once and kept, under the name given
// with them, rather than sent with every document and read by the office every time.
constexpr char kExportLibrary[] = "ScrivoltConvert";
constexpr char kExportModule[] = "PdfExport";
constexpr char kExportScript[] =
    "vnd.sun.star.script:ScrivoltConvert.PdfExport.ExportDocument?language=Basic&location=application";
constexpr char kExportSource[] = R"(Option Explicit

Global gStore As Variant
Global gStoreName As String

Function ExportDocument(sUrl As String, sTargetUrl As String, aLoad As Variant, sStoreName As String, aStore As Variant) As String
    Dim oDocument As Object
    Dim sStage As String
    If IsArray(aStore) Then
        gStore = aStore
        gStoreName = sStoreName
    ElseIf sStoreName <> gStoreName Then
        ExportDocument = "A"
        Exit Function
    End If
    On Error GoTo Failed
    sStage = "L"
    oDocument = StarDesktop.loadComponentFromURL(sUrl, "_blank", 0, aLoad)
    If IsNull(oDocument) Then
        ExportDocument = "N"
        Exit Function
    End If
    sStage = "S"
    oDocument.storeToURL(sTargetUrl, gStore)
    sStage = "C"
    oDocument.close(True)
    ExportDocument = ""
    Exit Function
Failed:
    ExportDocument = sStage & Error$
    On Error Resume Next
    If sStage = "S" Then oDocument.close(True)
End Function
)";

// Basic words a failed call as "An exception occurred \nType: <type>\nMessage: <message>";
// the message says it best, the type when there is none.
QString errorOf(const QString &text)
{
    const QString messageMark = QStringLiteral("Message: ");
    const QString typeMark = QStringLiteral("Type: ");
    const qsizetype message = text.indexOf(messageMark);
    if (message >= 0) {
        const QString rest = text.mid(message + messageMark.size()).trimmed();
        if (!rest.isEmpty())
            return rest;
    }
    const qsizetype type = text.indexOf(typeMark);
    if (type >= 0)
        return text.mid(type + typeMark.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
    return text.simplified();
}

} // namespace

Reference<css::script::provider::XScript> installExportScript(const Reference<uno::XComponentContext> &context,
                                                              const Reference<css::lang::XMultiComponentFactory> &factory)
{
    const OUString libraryName = OUString::createFromAscii(kExportLibrary);
    const OUString moduleName = OUString::createFromAscii(kExportModule);
    const uno::Any source(OUString::createFromAscii(kExportSource));
    const Reference<css::script::XLibraryContainer> libraries(
        factory->createInstanceWithContext("com.sun.star.script.ApplicationScriptLibraryContainer", context),
        UNO_QUERY_THROW);
    if (!libraries->hasByName(libraryName))
        libraries->createLibrary(libraryName);
    libraries->loadLibrary(libraryName);
    const Reference<css::container::XNameContainer> library(libraries->getByName(libraryName), UNO_QUERY_THROW);
    if (!library->hasByName(moduleName))
        library->insertByName(moduleName, source);
    else if (library->getByName(moduleName) != source)
        library->replaceByName(moduleName, source);
    const Reference<css::script::provider::XScriptProvider> provider =
        css::script::provider::theMasterScriptProviderFactory::get(context)->createScriptProvider(uno::Any(OUString()));
    const Reference<css::script::provider::XScript> script =
        provider->getScript(OUString::createFromAscii(kExportScript));
    if (!script.is())
        throw common::Failure(QStringLiteral("The office did not take Scrivolt's export routine."));
    return script;
}

RoutineAnswer routineAnswer(const QString &answer)
{
    if (answer.isEmpty())
        return RoutineAnswer::Written;
    switch (answer.at(0).unicode()) {
    case 'N':
        return RoutineAnswer::NotLoaded;
    case 'A':
        return RoutineAnswer::StoreArgumentsWanted;
    case 'C':
        return RoutineAnswer::WrittenNotClosed;
    default:
        return RoutineAnswer::Failed;
    }
}

QString exportError(const QString &answer)
{
    return errorOf(answer.mid(1));
}

} // namespace office
