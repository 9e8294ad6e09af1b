"""The browser of the board's end-to-end tests: headless Chromium (Debian's chromium and
chromedriver) through Selenium, with a profile of its own that is removed at the end, and
the waits every step of a technician's walk through the pages uses.

A script hands its steps to Session.run; each step names itself in session.step, and the
first that fails ends the run with its name, the page it was on and exit code 1. The last
line of a good run is "browser: done".
"""
import shutil
import struct
import tempfile

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait


class Session:
    def __init__(self, base, prefix):
        self.base = base
        self.step = "start"
        self.profile = tempfile.mkdtemp(prefix=prefix)
        opts = Options()
        for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + self.profile, "--window-size=1100,800"):
            opts.add_argument(a)
        opts.binary_location = "/usr/bin/chromium"
        self.drv = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
        self.drv.set_page_load_timeout(30)
        # A script run while the next page replaces the last one may fail: the wait asks again.
        self.wait = WebDriverWait(self.drv, 20, ignored_exceptions=(WebDriverException,))

    def title_is(self, title):
        # The whole page: the server serves three connections at a time, so a script or
        # style sheet may come a little later than the title.
        self.wait.until(EC.title_is(title))
        self.wait.until(lambda d: d.execute_script("return document.readyState") == "complete"
                        and d.find_elements(By.TAG_NAME, "h1"))

    def page(self, name, title):
        self.drv.get(self.base + "/" + name)
        self.title_is(title)

    def click_and_wait(self, element, title=None):
        """Clicks and waits until the page has gone, then for the title when one is given."""
        old = self.drv.find_element(By.TAG_NAME, "html")
        element.click()
        self.wait.until(EC.staleness_of(old))
        if title is not None:
            self.title_is(title)

    def type_and_wait(self, element, keys):
        """Types keys that submit the form (ENTER) and waits until the page has gone."""
        old = self.drv.find_element(By.TAG_NAME, "html")
        element.send_keys(keys)
        self.wait.until(EC.staleness_of(old))

    def present(self, how, what):
        # The new page may still be loading once the old one has gone.
        return self.wait.until(EC.presence_of_element_located((how, what)))

    def set_password_and_log_in(self, password):
        """The first steps of a technician on a new board: a password, then the login."""
        self.step = "set a password"
        self.page("pwchange.htm", "Password")
        self.drv.find_element(By.ID, "newpw").send_keys(password)
        self.drv.find_element(By.ID, "newpw2").send_keys(password)
        self.click_and_wait(self.drv.find_element(By.ID, "setpw"), "Log in")
        self.step = "log in"
        self.present(By.ID, "password").send_keys(password)
        self.click_and_wait(self.drv.find_element(By.ID, "login"), "Board status")

    def mulaw_wav(self, name, n=3000):
        """A WAV file of n bytes of mu-law silence in the profile: its path and voice."""
        path = self.profile + "/" + name
        voice = b"\xff" * n
        fmt = struct.pack("<4sIHHIIHHH", b"fmt ", 18, 7, 1, 8000, 8000, 1, 8, 0)
        body = b"WAVE" + fmt + b"data" + struct.pack("<I", len(voice)) + voice
        with open(path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        return path, voice

    def run(self, steps):
        """Runs steps(self); the exit code of the run."""
        try:
            steps(self)
            print("browser: done")
            return 0
        except (AssertionError, WebDriverException, RuntimeError) as e:
            print("browser: step '%s' failed: %s %r" % (self.step, type(e).__name__, e))
            try:
                print("at %s, title %r" % (self.drv.current_url, self.drv.title))
                print(self.drv.page_source[:2000])
            except WebDriverException:
                pass
            return 1
        finally:
            self.drv.quit()
            shutil.rmtree(self.profile, ignore_errors=True)
