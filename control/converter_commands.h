// The Start and Exit commands and their checks, over the conversion job and its worker. The main
// dialog and yvlconv each hold one and show what it reports through their IConversionView.
#pragma once

#include "engine/conversion_job.h"
#include "engine/conversion_view.h"
#include "engine/conversion_worker.h"
#include "engine/converter_platform.h"

enum StartResult {
    START_OK,
    START_CONVERTING,  // a run is under way
    START_SAME_FILE,
    START_EMPTY_INPUT,
    START_EMPTY_OUTPUT,
    START_INVALID_FILE,
    START_NO_SPACE,
    START_NO_THREAD,  // the worker thread could not be created (not reported)
};

class CConverterCommands {
public:
    CConverterCommands(CConverterPlatform* pPlatform, IConversionView* pView);

    // Start: shows the message of the first check that fails and tells which it was.
    StartResult Start();
    // Exit, and every other way the owner ends while a worker may run (call it before the
    // destruction): raises the stop request and waits for a running worker to end.
    void StopAndAwaitWorker();

    // One conversion at a time.
    bool IsConverting() const { return m_worker.m_bConverting.load(); }
    // During a run: shows "Conversion in progress!" and returns true.
    bool RefuseWhileConverting();
    int IsInputReadable();
    int HasEnoughDiskSpace();

    // Options of a front end.
    bool m_bDeleteOldOutput = true;  // Start removes the file at the output path first

    CConversionJob m_job;
    CConversionWorker m_worker;

private:
    CConverterPlatform* m_pPlatform;
    IConversionView* m_pView;
};
