self.addEventListener("push", (e) => e.waitUntil(self.registration.showNotification("Vandrel")));
