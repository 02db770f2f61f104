/*
 * Passes an open descriptor over a Unix socket as ancillary data, beside an ordinary payload, in
 * one sendmsg call.
 */
#include "descriptorpassing.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

ssize_t sendDescriptor(int socket, int descriptor, const void* payload, std::size_t size)
{
    iovec data{const_cast<void*>(payload), size};
    // CMSG_SPACE counts the padding after the descriptor, CMSG_LEN below does not. The alignment
    // lets the bytes be used as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
    ssize_t sent;
    do
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}
