// The standalone application: JUCE's own standalone application around the
// effect, with one step in front. Before JUCE's host reads its settings file,
// the file is checked; an unreadable one is set aside, the host starts with
// its defaults as on a first start, and an alert tells the user once where
// the old file was kept (see SettingsFile.h).

#include "SettingsFile.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
const char* const unreadableSettingsTitle = "Settings could not be read";

juce::String describeUnreadableSettings (const SettingsFileCheck& check)
{
    if (check.outcome == SettingsFileCheck::Outcome::setAside)
        return "The settings file could not be read, so KOV-HULM has started with its default "
               "settings.\n\nThe old file was kept as\n"
             + check.keptAs.getFullPathName();

    return "The settings file\n" + check.keptAs.getFullPathName()
         + "\ncould not be read, nor moved aside. KOV-HULM has started with its default settings "
           "and leaves that file as it is: it saves no settings until the file is moved or deleted.";
}

class KOVHULMStandaloneApp final : public juce::JUCEApplication
{
public:
    KOVHULMStandaloneApp()
    {
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #else
        options.folderName = "";
       #endif

        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        const auto check = setAsideUnreadableSettings (options.getDefaultFile(), juce::Time::getCurrentTime());

        // A file that could not be set aside is neither read nor overwritten.
        auto* settings = check.outcome == SettingsFileCheck::Outcome::unreadableInPlace
                           ? nullptr
                           : appProperties.getUserSettings();

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings,
            false);

        mainWindow->setVisible (true);

        if (check.outcome != SettingsFileCheck::Outcome::readable)
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                    unreadableSettingsTitle,
                                                    describeUnreadableSettings (check));
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::PropertiesFile::Options options;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (KOVHULMStandaloneApp)
