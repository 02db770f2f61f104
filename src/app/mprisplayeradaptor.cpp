/*
 * Forwards the player's MPRIS property reads, property writes and method calls to MprisService.
 * The adaptor holds no playback state and neither checks nor converts a value, so a rule on
 * ranges, loop names or track ids has to be kept behind these calls.
 */
#include "mprisplayeradaptor.h"

#include "mprisservice.h"

// The service is also the parent: Qt finds an adaptor among the children of the exported object,
// and deletes it along with that object.
MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service)
{}

bool MprisPlayerAdaptor::canGoNext() const
{
    return m_service->canGoNext();
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return m_service->canGoPrevious();
}

double MprisPlayerAdaptor::volume() const
{
    return m_service->volume();
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    m_service->setVolume(volume);
}

void MprisPlayerAdaptor::Next()
{
    m_service->next();
}

void MprisPlayerAdaptor::Previous()
{
    m_service->previous();
}

QString MprisPlayerAdaptor::loopStatus() const
{
    return m_service->loopStatus();
}

void MprisPlayerAdaptor::setLoopStatus(const QString& status)
{
    m_service->setLoopStatus(status);
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

// MPRIS counts time in microseconds, so 2.5 seconds is 2500000; the number passes through as it
// is.
qlonglong MprisPlayerAdaptor::position() const
{
    return m_service->position();
}

void MprisPlayerAdaptor::setRate(double rate)
{
    m_service->setRate(rate);
}

void MprisPlayerAdaptor::OpenUri(const QString& Uri)
{
    m_service->openUri(Uri);
}

void MprisPlayerAdaptor::Pause()
{
    m_service->pause();
}

void MprisPlayerAdaptor::Play()
{
    m_service->play();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service->playPause();
}

// A distance from the current position, negative for backwards, where SetPosition takes a place in
// the track.
void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    m_service->seekBy(Offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    // MPRIS sends the track's id along so that a late request for an earlier track can be told
    // apart; it is not compared here.
    m_service->setPosition(TrackId, Position);
}

void MprisPlayerAdaptor::Stop()
{
    m_service->stop();
}
